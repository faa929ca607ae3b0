"""Events delivered to the `on_event` callback, and what a failing callback
does."""
import pytest

import _vesk_py
from conftest import DNA, records, run_python, vesk_config

ALL_GAPS = "Sequence '{}' contains only gaps; its pairwise distances will be 0.0"
PDIFF_RATES = (
    "Rate-variation parameters (gamma shape / invariant sites) have no effect on the PDiff model and are ignored."
)


def events_of(config):
    events = []
    result = _vesk_py.vesk(config, events.append)
    return events, result


def test_events_of_a_plain_run():
    events, _ = events_of(vesk_config(substitution_model="JukesCantor"))
    assert events == [
        {"type": "MsaValidated", "n_sequences": 2, "n_sites": 4},
        {"type": "AlphabetDetected", "alphabet": "DNA"},
        {"type": "ComputingDistances"},
        {"type": "RunningVesk"},
    ]
    assert [list(e) for e in events] == [
        ["type", "n_sequences", "n_sites"],
        ["type", "alphabet"],
        ["type"],
        ["type"],
    ]
    assert all(type(e["n_sequences"]) is int for e in events[:1])


def test_events_of_a_bootstrapped_run():
    msa = records(("s1", "ACGTAC"), ("s2", "ACGTAA"), ("s3", "ACTTAA"), ("s4", "TCTTAA"))
    events, result = events_of(vesk_config(msa=msa, n_bootstrap_samples=5))
    kinds = [e["type"] for e in events]
    assert kinds == ["MsaValidated", "AlphabetDetected", "BootstrapStarted"] + ["BootstrapProgress"] * 5 + [
        "ComputingDistances",
        "RunningVesk",
        "AnnotatingBootstrap",
    ]
    assert events[2] == {"type": "BootstrapStarted", "total": 5}
    progress = [e for e in events if e["type"] == "BootstrapProgress"]
    assert [list(e) for e in progress] == [["type", "completed", "total"]] * 5
    assert [(e["completed"], e["total"]) for e in progress] == [(k, 5) for k in range(1, 6)]
    assert result["newick"].endswith(";")


def test_warnings_arrive_as_log_events():
    msa = records(("s1", "ACGT"), ("s2", "----"), ("s3", "----"))
    events, _ = events_of(vesk_config(msa=msa, gamma_shape=2.0))
    logs = [e for e in events if e["type"] == "Log"]
    assert logs == [
        {"type": "Log", "level": "Warning", "message": ALL_GAPS.format("s2")},
        {"type": "Log", "level": "Warning", "message": ALL_GAPS.format("s3")},
        {"type": "Log", "level": "Warning", "message": PDIFF_RATES},
    ]
    assert [list(e) for e in logs] == [["type", "level", "message"]] * 3


def test_events_delivered_before_a_failure_stay_delivered():
    events = []
    with pytest.raises(ValueError):
        _vesk_py.vesk(vesk_config(substitution_model="Poisson"), events.append)
    assert [e["type"] for e in events] == ["MsaValidated", "AlphabetDetected"]


def test_kept_event_dicts_stay_unchanged():
    events, _ = events_of(vesk_config())
    snapshot = [dict(e) for e in events]
    _vesk_py.vesk(vesk_config())
    assert events == snapshot


@pytest.mark.parametrize("returned", [True, 3, {"x": 1}, "text"])
def test_return_value_is_ignored(returned):
    assert _vesk_py.vesk(vesk_config(), lambda event: returned) == _vesk_py.vesk(vesk_config())


def test_raising_callback_is_printed_and_the_run_goes_on(capfd):
    def callback(event):
        raise ValueError("callback says no to " + event["type"])

    assert _vesk_py.vesk(vesk_config(), callback) == _vesk_py.vesk(vesk_config())
    err = capfd.readouterr().err
    assert err.count("Traceback (most recent call last):") == 4
    for kind in ["MsaValidated", "AlphabetDetected", "ComputingDistances", "RunningVesk"]:
        assert "ValueError: callback says no to " + kind in err


def test_uncallable_on_event_prints_a_type_error_per_event(capfd):
    assert _vesk_py.vesk(vesk_config(), 5) == _vesk_py.vesk(vesk_config())
    assert capfd.readouterr().err.count("TypeError: 'int' object is not callable") == 4


def test_keyboard_interrupt_in_the_callback_is_swallowed(capfd):
    def callback(event):
        raise KeyboardInterrupt

    assert list(_vesk_py.vesk(vesk_config(), callback)) == ["newick"]
    assert capfd.readouterr().err.splitlines().count("KeyboardInterrupt") == 4


def test_callback_may_call_the_module_again():
    inner = []

    def callback(event):
        inner.append(_vesk_py.distance_matrix({"msa": DNA, "substitution_model": "PDiff"}))

    result = _vesk_py.vesk(vesk_config(), callback)
    assert list(result) == ["newick"]
    assert inner == [{"names": ["a", "b"], "matrix": [[0.0, 0.25], [0.25, 0.0]]}] * 4


def test_panic_exception_from_the_callback_ends_the_call(panic_exception, capfd):
    def callback(event):
        if event["type"] == "AlphabetDetected":
            raise panic_exception("stop right here")

    with pytest.raises(panic_exception) as caught:
        _vesk_py.vesk(vesk_config(), callback)
    assert str(caught.value) == "stop right here"
    err = capfd.readouterr().err
    lines = err.splitlines()
    fixed = lines.index("Python stack trace below:")
    assert lines[fixed - 1].startswith("--- ") and lines[fixed - 1].endswith(" ---")
    assert "panic" in lines[fixed - 1].lower()
    assert "Traceback (most recent call last):" in err
    assert "stop right here" in err
    # A resumed panic writes no new panic report.
    assert "panicked at" not in err


class Unprintable:
    def __str__(self):
        raise RuntimeError("no text to be had")


# The message the call's panic carries is str() of the one the callback
# raised, the empty str included; only a panic with no text to be had gets
# the fixed one.
@pytest.mark.parametrize(
    "raised, carried",
    [
        (("",), ""),
        ((), ""),
        (("é ✓",), "é ✓"),
        ((Unprintable(),), "Unwrapped panic from Python code"),
    ],
    ids=["empty", "no-arguments", "non-ascii", "str-fails"],
)
def test_message_of_a_panic_from_the_callback(panic_exception, capfd, raised, carried):
    def callback(event):
        raise panic_exception(*raised)

    with pytest.raises(panic_exception) as caught:
        _vesk_py.vesk(vesk_config(), callback)
    assert caught.value.args == (carried,)
    assert "Python stack trace below:" in capfd.readouterr().err


def test_nested_panic_comes_back_through_the_callback(panic_exception, capfd):
    def callback(event):
        _vesk_py.distance_matrix(b"unsupported")

    with pytest.raises(panic_exception) as caught:
        _vesk_py.vesk(vesk_config(), callback)
    assert str(caught.value) == "internal error: entered unreachable code: Unsupported type: <class 'bytes'>"
    err = capfd.readouterr().err
    assert err.count("panicked at") == 1  # the nested call's own report
    assert "Python stack trace below:" in err


def test_panic_caught_inside_the_callback_lets_the_run_go_on(panic_exception):
    seen = []

    def callback(event):
        try:
            _vesk_py.distance_matrix(b"unsupported")
        except panic_exception as stop:
            seen.append(str(stop))

    assert list(_vesk_py.vesk(vesk_config(), callback)) == ["newick"]
    assert len(seen) == 4


def test_a_subclass_of_the_panic_exception_is_an_ordinary_exception(panic_exception, capfd):
    class Derived(panic_exception):
        pass

    def callback(event):
        raise Derived("only a lookalike")

    assert list(_vesk_py.vesk(vesk_config(), callback)) == ["newick"]
    err = capfd.readouterr().err
    assert sum(line.endswith("Derived: only a lookalike") for line in err.splitlines()) == 4
    assert "Python stack trace below:" not in err


def test_system_exit_in_the_callback_ends_the_process():
    code = """
    import _vesk_py
    config = {"msa": [{"identifier": "a", "sequence": "AC"}, {"identifier": "b", "sequence": "AG"}],
              "n_bootstrap_samples": 0, "substitution_model": "PDiff"}
    def callback(event):
        raise SystemExit(7)
    _vesk_py.vesk(config, callback)
    print("still running")
    """
    result = run_python(code)
    assert result.returncode == 7
    assert "still running" not in result.stdout


# A SystemExit that the callback raises on a thread other than the main one
# ends the call with that SystemExit, as it ends a Python thread: printing it
# would start the interpreter's exit, which waits for every thread to end,
# the one inside the call included, and so would never end.
SYSTEM_EXIT_OFF_MAIN = """
import os, sys, threading
import _vesk_py
msa = [{"identifier": n, "sequence": s} for n, s in
       [("a", "ACGTACGTAC"), ("b", "ACGTACGAAC"), ("c", "ACCTACGAAC"), ("d", "TCCTACGAAG")]]
replicates, at, caught = int(sys.argv[1]), sys.argv[2], sys.argv[3] == "caught"
def callback(event):
    if event["type"] == at:
        raise SystemExit(9)
def run():
    config = {"msa": msa, "substitution_model": "Kimura2P", "n_bootstrap_samples": replicates, "num_threads": 3}
    if not caught:
        _vesk_py.vesk(config, on_event=callback)
    try:
        _vesk_py.vesk(config, on_event=callback)
    except SystemExit as stop:
        print("status", stop.code, "threads", len(os.listdir("/proc/self/task")))
t = threading.Thread(target=run)
t.start()
t.join()
print("joined")
"""


@pytest.mark.parametrize(
    "replicates,at",
    [(0, "RunningVesk"), (100000, "BootstrapProgress"), (3, "AnnotatingBootstrap")],
)
@pytest.mark.parametrize("caught", ["caught", "uncaught"])
def test_system_exit_off_the_main_thread_ends_the_call_with_it(replicates, at, caught):
    import subprocess
    import sys

    result = subprocess.run(
        [sys.executable, "-c", SYSTEM_EXIT_OFF_MAIN, str(replicates), at, caught],
        capture_output=True,
        text=True,
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    # Caught, the status is there, and the call's own threads have ended:
    # the main thread and the one that called are left. Uncaught, the thread
    # ends silently, as a thread does on SystemExit.
    expected = ["status 9 threads 2", "joined"] if caught == "caught" else ["joined"]
    assert result.stdout.splitlines() == expected
    assert result.stderr == ""


def test_the_callback_reference_is_released(panic_exception):
    import sys

    def callback(event):
        if event["type"] == "RunningVesk" and stop:
            raise panic_exception("stop")

    for stop, config in [(False, vesk_config()), (False, {"msa": 5}), (False, vesk_config(msa=[])), (True, vesk_config())]:
        before = sys.getrefcount(callback)
        try:
            _vesk_py.vesk(config, callback)
        except BaseException:  # noqa: B036 - failures and panics alike
            pass
        assert sys.getrefcount(callback) == before


def test_panic_during_the_bootstrap_ends_the_call_and_the_module_goes_on(panic_exception):
    msa = records(("s1", "ACGTAC"), ("s2", "ACGTAA"), ("s3", "ACTTAA"), ("s4", "TCTTAA"))

    def callback(event):
        if event["type"] == "BootstrapProgress" and event["completed"] == 2:
            raise panic_exception("stop during the replicates")

    for _ in range(3):
        with pytest.raises(panic_exception) as caught:
            _vesk_py.vesk(vesk_config(msa=msa, n_bootstrap_samples=200), callback)
        assert str(caught.value) == "stop during the replicates"
    assert _vesk_py.vesk(vesk_config(msa=msa, n_bootstrap_samples=3))["newick"].endswith(";")
