"""The threads a call starts (its pools' threads and the bootstrap's feeder)
have all ended by the time it returns, however it ends: nothing is kept
between calls, threads included, so that under a limit on threads the next
call can start its own."""
import os
import shutil
import subprocess
import sys
import textwrap

import pytest

import _vesk_py
from conftest import records

pytestmark = pytest.mark.skipif(not os.path.isdir("/proc/self/task"), reason="counts threads in /proc")

MSA = records(("a", "ACGTACGTAC"), ("b", "ACGTACGAAC"), ("c", "ACCTACGAAC"), ("d", "TCCTACGAAG"))


def thread_count():
    return len(os.listdir("/proc/self/task"))


def tree(replicates, on_event=None, **fields):
    config = {"msa": MSA, "n_bootstrap_samples": replicates, "substitution_model": "Kimura2P", "num_threads": 3}
    return _vesk_py.vesk({**config, **fields}, on_event)


def panic_at(kind, panic_exception):
    def callback(event):
        if event["type"] == kind:
            raise panic_exception("stop")

    return callback


CALLS = {
    "distance_matrix": lambda panic: _vesk_py.distance_matrix(
        {"msa": MSA, "substitution_model": "PDiff", "num_threads": 3}
    ),
    "average_distance": lambda panic: _vesk_py.average_distance(
        {"msa": MSA, "substitution_model": "PDiff", "num_threads": 3}
    ),
    "vesk": lambda panic: tree(0),
    "vesk with replicates": lambda panic: tree(50, lambda event: None),
    "vesk with replicates, no callback": lambda panic: tree(50),
    "a panic from the callback during the bootstrap": lambda panic: tree(5000, panic_at("BootstrapProgress", panic)),
    "a panic from the callback after the bootstrap": lambda panic: tree(5, panic_at("RunningVesk", panic)),
    "an analysis error": lambda panic: tree(5, msa=MSA + MSA[:1]),
}


@pytest.mark.parametrize("call", list(CALLS.values()), ids=list(CALLS))
def test_a_call_leaves_no_thread_behind(call, panic_exception, capfd):
    before = thread_count()
    try:
        call(panic_exception)
    except BaseException:  # noqa: B036 - failures and panics alike
        pass
    assert thread_count() == before
    capfd.readouterr()


# Thread stacks of 1 GiB under a limit on the address space of 1.5 GiB more
# than the process uses: the first thread of a call starts and the second is
# refused. The call fails with the refusal, and the thread that did start
# has ended by then.
REFUSED = """
import os, resource, sys
import _vesk_py
msa = [{"identifier": n, "sequence": s} for n, s in [("a", "ACGT"), ("b", "ACGA"), ("c", "TCGA")]]
calls = {
    "pool": lambda: _vesk_py.distance_matrix({"msa": msa, "substitution_model": "PDiff", "num_threads": 3}),
    "feeder": lambda: _vesk_py.vesk({"msa": msa, "substitution_model": "PDiff", "n_bootstrap_samples": 3,
                                     "num_threads": 1}),
}
with open("/proc/self/status") as status:
    used = next(int(line.split()[1]) for line in status if line.startswith("VmSize:")) * 1024
limit = used + 3 * 2**29
resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
before = len(os.listdir("/proc/self/task"))
try:
    calls[sys.argv[1]]()
    print("result")
except BaseException as error:
    print(type(error).__name__, error)
print("threads left:", len(os.listdir("/proc/self/task")) - before)
"""


@pytest.mark.parametrize(
    "refused,outcome",
    [
        ("pool", "RuntimeError [AlgorithmFailure] Vesk algorithm failure: Cannot allocate memory (os error 12)"),
        ("feeder", "PanicException failed to spawn thread: Cannot allocate memory (os error 12)"),
    ],
)
def test_a_refused_thread_start_leaves_no_thread_behind(refused, outcome):
    result = subprocess.run(
        [sys.executable, "-c", textwrap.dedent(REFUSED), refused],
        capture_output=True,
        text=True,
        env={**os.environ, "VESK_MIN_STACK": str(2**30)},
        timeout=120,
    )
    assert result.returncode == 0, result.stderr
    lines = result.stdout.splitlines()
    assert lines[0] in (outcome, outcome.replace("Cannot allocate memory (os error 12)",
                                                 "Resource temporarily unavailable (os error 11)"))
    assert lines[1:] == ["threads left: 0"]


# Back-to-back calls under a limit on the user's threads that leaves room
# for exactly one call's: the main thread and a pool of three. A call that
# left a thread still running, or one that the kernel still counted, would
# have the next call's pool refused.
#
# The limit counts every thread of the user, so the calls run where nothing
# else counts: in a user namespace of their own, whose count holds only its
# own processes, or as a user id that no process holds. The kernel stops
# counting a thread before it takes it off the process's list of threads,
# so a list that holds the main thread alone right after each call shows
# the same without a limit, whatever else the user runs.
BACK_TO_BACK = """
import os, sys
import _vesk_py
msa = [{"identifier": n, "sequence": s} for n, s in [("a", "ACGT"), ("b", "ACGA"), ("c", "TCGA")]]
listed = sys.argv[1:] == ["thread list"]
failed = []
for _ in range(200):
    try:
        _vesk_py.distance_matrix({"msa": msa, "substitution_model": "PDiff", "num_threads": 3})
    except RuntimeError as error:
        failed.append(str(error))
    if listed and len(os.listdir("/proc/self/task")) != 1:
        failed.append(f"{len(os.listdir('/proc/self/task'))} threads listed after the call")
print(len(failed), failed[:1])
"""


def runs(command):
    return subprocess.run(command, capture_output=True, cwd="/", timeout=60).returncode == 0


def unused_uid():
    """A user id that no process in sight holds, from a range that no
    distribution hands out to users or services."""
    held = set()
    for pid in os.listdir("/proc"):
        try:
            with open(f"/proc/{pid}/status") as status:
                held.update(int(uid) for line in status if line.startswith("Uid:") for uid in line.split()[1:])
        except (OSError, ValueError):
            pass
    return next(uid for uid in range(2_000_000_000, 2_000_001_000) if uid not in held)


def limited_command(mode):
    """The command that runs Python code as the mode wants it, with the
    module importable, or the reason why that cannot be had. Root is exempt
    from the limit, so as root the code runs as another user: one that no
    process holds, or nobody, which needs an interpreter and a module that
    such a user may read."""
    prlimit, setpriv, unshare = (shutil.which(tool) for tool in ("prlimit", "setpriv", "unshare"))
    command = []
    if mode == "unused user id":
        if os.geteuid() != 0:
            return "only root can take another user id"
        if setpriv is None:
            return "there is no setpriv"
        uid = unused_uid()
        command = [setpriv, f"--reuid={uid}", f"--regid={uid}", "--clear-groups"]
    elif mode == "own user namespace":
        if os.geteuid() == 0:
            if setpriv is None:
                return "as root the calls run as nobody, and there is no setpriv"
            command = [setpriv, "--reuid=65534", "--regid=65534", "--clear-groups"]
        if unshare is None:
            return "there is no unshare"
        # Mapped to itself where the system lets it, so that nothing looks different.
        for user_namespace in ([unshare, "--user", "--map-current-user"], [unshare, "--user"]):
            if runs(command + user_namespace + ["true"]):
                command += user_namespace
                break
        else:
            return "this system refuses a user namespace to this user"
    if mode != "thread list":
        if prlimit is None:
            return "there is no prlimit"
        command += [prlimit, "--nproc=4"]
    module_dir = os.path.dirname(_vesk_py.__file__)
    for python in (sys.executable, "/usr/bin/python3"):
        candidate = command + ["env", f"PYTHONPATH={module_dir}", python, "-c"]
        if runs(candidate + ["import _vesk_py"]):
            return candidate
    return "no interpreter with the module that the user bound by the limit may run"


@pytest.mark.parametrize("mode", ["own user namespace", "unused user id", "thread list"])
def test_back_to_back_calls_under_a_thread_limit(mode):
    command = limited_command(mode)
    if isinstance(command, str):
        pytest.skip(command)
    result = subprocess.run(
        command + [textwrap.dedent(BACK_TO_BACK), mode], capture_output=True, text=True, cwd="/", timeout=300
    )
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "0 []"
