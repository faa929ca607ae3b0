"""Results of the three functions, the exceptions for analysis errors, and
the ValueError text of a failed read."""
import math
import random
import struct
import typing

import pydantic
import pytest

import _vesk_py
from conftest import DNA, dist_config, read_failure, records, run_python, vesk_config


def test_single_sequence():
    single = {"msa": records(("a", "ACGT")), "substitution_model": "PDiff"}
    assert _vesk_py.distance_matrix(single) == {"names": ["a"], "matrix": [[0.0]]}
    average = _vesk_py.average_distance(single)
    assert type(average) is float and average == 0.0


def test_distance_matrix_shape():
    msa = records(("x", "ACGT"), ("y", "ACGA"), ("z", "TTGA"))
    result = _vesk_py.distance_matrix({"msa": msa, "substitution_model": "PDiff"})
    assert list(result) == ["names", "matrix"]
    assert result["names"] == ["x", "y", "z"]
    assert len(result["matrix"]) == 3 and all(len(row) == 3 for row in result["matrix"])
    assert all(type(value) is float for row in result["matrix"] for value in row)
    assert [result["matrix"][i][i] for i in range(3)] == [0.0, 0.0, 0.0]
    assert result["matrix"][0][1] == result["matrix"][1][0] == 0.25
    assert result["matrix"][0][2] == result["matrix"][2][0] == 0.75


KEY_ORDERS = [
    ({}, ["newick"]),
    ({"return_average_distance": True}, ["newick", "average_distance"]),
    ({"return_distance_matrix": True}, ["newick", "distance_matrix"]),
    ({"return_distance_matrix": True, "return_average_distance": True}, ["newick", "distance_matrix", "average_distance"]),
    ({"return_distance_matrix": False, "return_average_distance": False}, ["newick"]),
]


@pytest.mark.parametrize("flags,keys", KEY_ORDERS)
def test_vesk_result_keys(flags, keys):
    result = _vesk_py.vesk(vesk_config(**flags))
    assert list(result) == keys
    assert type(result["newick"]) is str and result["newick"].endswith(";")


def test_vesk_matrix_and_mean_equal_the_other_functions():
    settings = {"substitution_model": "JukesCantor", "gamma_shape": 1.5}
    result = _vesk_py.vesk(vesk_config(return_distance_matrix=True, return_average_distance=True, **settings))
    assert result["distance_matrix"] == _vesk_py.distance_matrix(dist_config(**settings))
    assert result["average_distance"] == _vesk_py.average_distance(dist_config(**settings))


# a and b are equal (-0.0 under JukesCantor), d saturates against a and b
# (inf); the smallest gamma shape gives Kimura2P NaN distances as well.
MIRRORED_MSA = records(("a", "ACGTACGTAC"), ("b", "ACGTACGTAC"), ("c", "ACGAACGTAC"), ("d", "TGCATGCAAC"))
MIRRORED_SETTINGS = [{"substitution_model": "JukesCantor"}, {"substitution_model": "Kimura2P", "gamma_shape": 5e-324}]


@pytest.mark.parametrize("settings", MIRRORED_SETTINGS, ids=["JukesCantor", "Kimura2P-NaN"])
@pytest.mark.parametrize("function", [_vesk_py.distance_matrix, _vesk_py.vesk])
def test_mirrored_distances_are_one_float_object(function, settings):
    if function is _vesk_py.vesk:
        matrix = function(vesk_config(msa=MIRRORED_MSA, return_distance_matrix=True, **settings))["distance_matrix"]
    else:
        matrix = function(dist_config(msa=MIRRORED_MSA, **settings))
    rows = matrix["matrix"]
    assert [(i, j) for i in range(4) for j in range(4) if i != j and rows[i][j] is not rows[j][i]] == []


def test_a_matrix_of_many_rows_holds_each_pair_distance_once():
    # Rows past the first few dozen take their floats left of the diagonal
    # from rows made well before them; each pair is checked against its own
    # two-sequence call, bit for bit, across those boundaries.
    rng = random.Random(4)
    ancestor = [rng.choice("ACGT") for _ in range(60)]
    msa = []
    for k in range(150):
        sequence = [rng.choice("ACGT") if rng.random() < 0.2 else base for base in ancestor]
        msa.append({"identifier": f"s{k}", "sequence": "".join(sequence)})
    settings = {"substitution_model": "JukesCantor", "alphabet": "DNA"}
    full = _vesk_py.vesk(vesk_config(msa=msa, return_distance_matrix=True, **settings))["distance_matrix"]["matrix"]
    assert _vesk_py.distance_matrix(dist_config(msa=msa, **settings))["matrix"] == full
    assert [(i, j) for i in range(150) for j in range(i) if full[i][j] is not full[j][i]] == []
    edges = [0, 1, 62, 63, 64, 65, 127, 128, 129, 149]
    for i in edges:
        for j in edges:
            if i != j:
                pair = _vesk_py.distance_matrix(dist_config(msa=[msa[i], msa[j]], **settings))["matrix"][0][1]
                assert struct.pack("<d", full[i][j]) == struct.pack("<d", pair)


def test_negative_zero_reaches_python():
    same = {"msa": records(("a", "ACGT"), ("b", "ACGT")), "substitution_model": "JukesCantor"}
    distance = _vesk_py.distance_matrix(same)["matrix"][0][1]
    assert distance == 0.0 and math.copysign(1.0, distance) == -1.0


ANALYSIS_ERRORS = [
    ({"msa": []}, ValueError, "[EmptyMsa] Input MSA is empty"),
    ({"msa": records(("a", ""), ("b", ""))}, ValueError, "[EmptySequence] Sequences must not be empty"),
    (
        {"msa": records(("a", "ACGT"), ("b", "ACG"))},
        ValueError,
        "[SequenceLengthMismatch] All sequences must have the same length. Expected 4, got 3 for 'b'",
    ),
    ({"msa": records(("a'b", "AC"), ("a'b", "AG"))}, ValueError, "[DuplicateIdentifier] Duplicate sequence identifier: 'a'b'"),
    (
        {"substitution_model": "Poisson"},
        ValueError,
        "[IncompatibleModel] Substitution model Poisson is incompatible with DNA alphabet",
    ),
    (
        {"substitution_model": "Kimura2P", "msa": records(("p", "MKV"), ("q", "MKL"))},
        ValueError,
        "[IncompatibleModel] Substitution model Kimura2P is incompatible with Protein alphabet",
    ),
    (
        {"gamma_shape": -0.0},
        ValueError,
        "[InvalidGammaShape] Gamma shape parameter must be a finite positive number, got -0",
    ),
    (
        {"p_invar": 1},
        ValueError,
        "[InvalidPInvar] Proportion of invariant sites must be a finite number in [0, 1), got 1",
    ),
]


@pytest.mark.parametrize("function", [_vesk_py.distance_matrix, _vesk_py.average_distance, _vesk_py.vesk])
@pytest.mark.parametrize("fields,error,text", ANALYSIS_ERRORS)
def test_analysis_errors(function, fields, error, text):
    config = vesk_config(**fields) if function is _vesk_py.vesk else dist_config(**fields)
    with pytest.raises(error) as caught:
        function(config)
    assert type(caught.value) is error
    assert caught.value.args == (text,)


def test_pipeline_failure_is_a_runtime_error():
    # A stack no thread can have makes the worker pool fail to start.
    code = """
    import _vesk_py
    config = {"msa": [{"identifier": "a", "sequence": "AC"}, {"identifier": "b", "sequence": "AG"}],
              "substitution_model": "PDiff"}
    try:
        _vesk_py.distance_matrix(config)
    except RuntimeError as error:
        print(type(error).__name__, error)
    """
    result = run_python(code, env={"VESK_MIN_STACK": str(2**62)})
    assert result.returncode == 0, result.stderr
    assert result.stdout.startswith("RuntimeError [AlgorithmFailure] Vesk algorithm failure: ")


class Unprintable(Exception):
    def __str__(self):
        raise RuntimeError("no text")


class Outer:
    class Inner(Exception):
        pass


class RaisingDict:
    """An object whose __dict__ raises the exception it was given."""

    def __init__(self, error):
        object.__setattr__(self, "error", error)

    def __getattribute__(self, name):
        if name == "__dict__":
            raise object.__getattribute__(self, "error")
        return object.__getattribute__(self, name)


class StrRaises(Exception):
    """A reading failure whose str() raises the exception it was given."""

    def __init__(self, error):
        super().__init__()
        self.error = error

    def __str__(self):
        raise self.error


READING_ERROR_TEXTS = [
    (KeyError("x"), "KeyError: 'x'"),
    (Unprintable(), "Unprintable: <exception str() failed>"),
    # An ordinary Exception from str(), even one that names a stop, is only a
    # text that could not be made.
    (StrRaises(LookupError("x")), "StrRaises: <exception str() failed>"),
    (StrRaises(StopIteration()), "StrRaises: <exception str() failed>"),
    (Outer.Inner("deep"), "Outer.Inner: deep"),
    (ValueError("a\ud800b"), "ValueError: a\ufffdb"),
    (LookupError(), "LookupError: "),
]


@pytest.mark.parametrize("error,text", READING_ERROR_TEXTS)
def test_reading_error_text(error, text):
    with pytest.raises(ValueError) as caught:
        _vesk_py.distance_matrix(dist_config(extra=RaisingDict(error)))
    assert type(caught.value) is ValueError
    assert caught.value.args == (text,)
    assert caught.value.__cause__ is None


class StopRequest(BaseException):
    pass


def named_class(qualname, base=object):
    """A subclass of `base` whose metaclass, asked for the class's
    __qualname__, raises `qualname` when it is an exception and gives it
    otherwise."""

    class Naming(type):
        def __getattribute__(cls, name):
            if name != "__qualname__":
                return super().__getattribute__(name)
            if isinstance(qualname, BaseException):
                raise qualname
            return qualname

    return Naming("Named", (base,), {})


class RaisingDump(pydantic.BaseModel):
    """A model whose model_dump raises the exception stored on its class."""

    error: typing.ClassVar[BaseException]

    def model_dump(self, *args, **kwargs):
        raise type(self).error


# Exceptions outside Exception are requests to stop, not reading failures:
# a Ctrl-C that arrives in Python code the reader runs, a SystemExit, the
# panic exception. As a ValueError an `except Exception` would swallow them.
# A MemoryError is no fault of the configuration either.
STOP_REQUESTS = [
    lambda panic: KeyboardInterrupt(),
    lambda panic: SystemExit(9),
    lambda panic: GeneratorExit(),
    lambda panic: StopRequest("own"),
    lambda panic: panic("raised by hand"),
    lambda panic: MemoryError(),
]
READERS = {
    "__dict__": RaisingDict,
    "model_dump": lambda error: type("Dump", (RaisingDump,), {"error": error})(),
}
STOP_REQUEST_IDS = ["KeyboardInterrupt", "SystemExit", "GeneratorExit", "own", "panic", "MemoryError"]
# The stop request is raised by the reader itself, or while an ordinary
# reading failure's text is made: by its str(), or by its class's
# __qualname__.
RAISED_BY = {
    "reader": lambda error: error,
    "str": StrRaises,
    "__qualname__": lambda error: named_class(error, Exception)(),
}


@pytest.mark.parametrize("function", [_vesk_py.vesk, _vesk_py.distance_matrix, _vesk_py.average_distance])
@pytest.mark.parametrize("reader", list(READERS.values()), ids=list(READERS))
@pytest.mark.parametrize("raised_by", list(RAISED_BY.values()), ids=list(RAISED_BY))
@pytest.mark.parametrize("make_error", STOP_REQUESTS, ids=STOP_REQUEST_IDS)
def test_stop_requests_while_reading_reach_the_caller_as_themselves(function, reader, raised_by, make_error,
                                                                    panic_exception):
    error = make_error(panic_exception)
    failure = raised_by(error)
    config = vesk_config(extra=reader(failure)) if function is _vesk_py.vesk else dist_config(extra=reader(failure))
    with pytest.raises(BaseException) as caught:
        function(config)
    assert caught.value is error


# A stop request while pydantic is imported ends the read with it; an
# ordinary ImportError means there is no pydantic, and the read goes on.
PYDANTIC_IMPORT_FAILURES = [
    ("KeyboardInterrupt", "KeyboardInterrupt"),
    ("MemoryError", "MemoryError"),
    ("ImportError", "result"),
]


@pytest.mark.parametrize("raised,outcome", PYDANTIC_IMPORT_FAILURES)
def test_pydantic_import_that_fails(raised, outcome):
    code = f"""
    import builtins
    real_import = builtins.__import__
    def failing(name, *args, **kwargs):
        if name == "pydantic":
            raise {raised}
        return real_import(name, *args, **kwargs)
    builtins.__import__ = failing
    import _vesk_py

    class P:
        def __init__(self, identifier):
            self.identifier, self.sequence = identifier, "AC"

    try:
        _vesk_py.distance_matrix({{"msa": [P("a"), P("b")], "substitution_model": "PDiff"}})
        print("result")
    except BaseException as error:
        print(type(error).__name__)
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == outcome


# A __qualname__ that cannot be had as a str, but raises no stop request.
UNREADABLE_QUALNAMES = [AttributeError("__qualname__"), LookupError("no name"), 3]
UNREADABLE_QUALNAME_IDS = ["AttributeError", "Exception", "not a str"]


@pytest.mark.parametrize("qualname", UNREADABLE_QUALNAMES, ids=UNREADABLE_QUALNAME_IDS)
def test_exception_class_without_a_readable_qualname_stops_the_call(qualname, panic_exception):
    nameless = named_class(qualname, Exception)
    with pytest.raises(panic_exception) as caught:
        _vesk_py.distance_matrix(dist_config(extra=RaisingDict(nameless("x"))))
    assert "text conversion failed unexpectedly" in str(caught.value)


def weird_dict(cls):
    """An object whose __dict__ is an instance of `cls`."""
    return type("WeirdDict", (), {"__dict__": property(lambda self: cls())})()


@pytest.mark.parametrize("qualname", UNREADABLE_QUALNAMES, ids=UNREADABLE_QUALNAME_IDS)
def test_cast_error_without_a_readable_type_name(qualname):
    assert read_failure(dist_config(extra=weird_dict(named_class(qualname)))) == (
        "TypeError: '<failed to extract type name>' object cannot be cast as 'dict'"
    )


@pytest.mark.parametrize("make_error", STOP_REQUESTS, ids=STOP_REQUEST_IDS)
def test_stop_request_while_a_cast_error_is_made_reaches_the_caller_as_itself(make_error, panic_exception):
    error = make_error(panic_exception)
    with pytest.raises(BaseException) as caught:
        _vesk_py.distance_matrix(dist_config(extra=weird_dict(named_class(error))))
    assert caught.value is error


def test_on_event_none_is_not_given():
    assert _vesk_py.vesk(vesk_config(), None) == _vesk_py.vesk(vesk_config())


def test_failed_read_never_calls_on_event():
    calls = []
    with pytest.raises(ValueError):
        _vesk_py.vesk({"msa": DNA}, calls.append)
    assert calls == []


def test_out_of_memory_is_a_memory_error_and_the_module_goes_on():
    code = """
    import resource
    import _vesk_py
    sequence = "A" * (512 << 20)
    config = {"msa": [{"identifier": "a", "sequence": sequence}], "substitution_model": "PDiff"}
    soft, hard = resource.getrlimit(resource.RLIMIT_AS)
    with open("/proc/self/statm") as f:
        used = int(f.read().split()[0]) * resource.getpagesize()
    # Room for Python, not for a copy of the sequence.
    resource.setrlimit(resource.RLIMIT_AS, (used + (256 << 20), hard))
    try:
        _vesk_py.average_distance(config)
        print("no error")
    except MemoryError:
        print("MemoryError")
    finally:
        resource.setrlimit(resource.RLIMIT_AS, (soft, hard))
    del sequence, config
    small = {"msa": [{"identifier": "a", "sequence": "AC"}, {"identifier": "b", "sequence": "AG"}],
             "substitution_model": "PDiff"}
    print(_vesk_py.average_distance(small))
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.split() == ["MemoryError", "0.5"]
