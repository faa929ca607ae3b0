"""The panic exception: its class, what catches it, and the panic report."""
import pytest

import _vesk_py
from conftest import run_python


def test_panic_exception_class(panic_exception):
    assert panic_exception.__name__ == "PanicException"
    assert panic_exception.__module__ == "vesk"
    assert panic_exception.__bases__ == (BaseException,)
    assert not issubclass(panic_exception, Exception)
    assert panic_exception.__doc__
    assert panic_exception not in vars(_vesk_py).values()


def test_except_exception_lets_it_through(panic_exception):
    with pytest.raises(panic_exception):
        try:
            _vesk_py.vesk(b"x")
        except Exception:  # noqa: BLE001 - this is the point of the test
            pytest.fail("except Exception caught the panic exception")


def test_one_class_per_process(panic_exception, capfd):
    for function in (_vesk_py.vesk, _vesk_py.distance_matrix, _vesk_py.average_distance):
        try:
            function({1, 2})
        except BaseException as stop:  # noqa: B036
            assert type(stop) is panic_exception
            assert stop.args == ("internal error: entered unreachable code: Unsupported type: <class 'set'>",)
    err = capfd.readouterr().err
    assert err.count("panicked at") == 3


def test_panic_reports_and_the_backtrace_note():
    code = """
    import _vesk_py
    for _ in range(2):
        try:
            _vesk_py.distance_matrix(b"x")
        except BaseException as stop:
            print(type(stop).__name__, stop)
    """
    result = run_python(code, env={"VESK_BACKTRACE": "0"})
    assert result.returncode == 0, result.stderr
    assert result.stdout.splitlines() == [
        "PanicException internal error: entered unreachable code: Unsupported type: <class 'bytes'>"
    ] * 2
    reports = result.stderr.split("\nthread '")
    assert len(reports) == 3 and reports[0] == ""
    for report in reports[1:]:
        header, message = report.splitlines()[:2]
        assert header.startswith("main' (") and " panicked at " in header and header.endswith(":")
        assert message == "internal error: entered unreachable code: Unsupported type: <class 'bytes'>"
    assert "VESK_BACKTRACE=1" in reports[1]
    assert "VESK_BACKTRACE" not in reports[2]


def test_backtrace_setting_prints_a_backtrace():
    result = run_python(
        "import _vesk_py\ntry:\n    _vesk_py.vesk(b'x')\nexcept BaseException:\n    pass\n",
        env={"VESK_BACKTRACE": "1"},
    )
    assert result.returncode == 0
    assert "stack backtrace:" in result.stderr
