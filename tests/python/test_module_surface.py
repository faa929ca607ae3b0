"""What `import _vesk_py` shows, the import rules, and argument matching."""
import importlib
import inspect
import sys

import pytest

import _vesk_py
from conftest import dist_config, run_python, vesk_config

VESK_DOC = """Run Neighbor-Joining and return a result dict.

`config` must be a dict matching the shape described in the module
documentation. `on_event`, if provided, is called with a dict for each
algorithm event. See the module documentation for the dict shapes.
Raises `ValueError` if the config is malformed or if the Vesk algorithm
fails (e.g. incompatible model for the detected alphabet).

The returned dict always has a `"newick"` key. It also has a
`"distance_matrix"` key when `return_distance_matrix` is `True`, and
an `"average_distance"` key when `return_average_distance` is `True`."""

MATRIX_DOC_TAIL = """

`config` must be a dict with shape
`{"msa": [{"identifier": ..., "sequence": ...}, ...], "substitution_model": "PDiff"}`.
Raises `ValueError` if the config is malformed or the model is incompatible."""

DOCS = {
    "vesk": ("(py_config, on_event=None)", VESK_DOC),
    "distance_matrix": (
        "(py_config)",
        'Compute pairwise distances and return a dict `{"names": [...], "matrix": [[...]]}`.' + MATRIX_DOC_TAIL,
    ),
    "average_distance": ("(py_config)", "Compute the mean pairwise distance and return it as a float." + MATRIX_DOC_TAIL),
}


def test_module_holds_exactly_the_three_functions():
    assert _vesk_py.__all__ == ["vesk", "distance_matrix", "average_distance"]
    assert _vesk_py.__doc__ == ""
    own = {name for name in vars(_vesk_py) if not name.startswith("__")}
    assert own == {"vesk", "distance_matrix", "average_distance"}
    assert not any(isinstance(value, type) for value in vars(_vesk_py).values())


@pytest.mark.parametrize("name", list(DOCS))
def test_function_signature_and_doc(name):
    function = getattr(_vesk_py, name)
    signature, doc = DOCS[name]
    assert str(inspect.signature(function)) == signature
    assert function.__doc__ == doc
    assert function.__text_signature__ == signature
    assert function.__name__ == name
    assert function.__module__ == "_vesk_py"
    assert function.__self__ is _vesk_py


def test_import_again_gives_the_same_module():
    first = sys.modules.pop("_vesk_py")
    try:
        again = importlib.import_module("_vesk_py")
        assert again is first
    finally:
        sys.modules["_vesk_py"] = first


def test_sub_interpreter_import_is_refused(tmp_path):
    testcapi = pytest.importorskip("_testcapi")
    if not hasattr(testcapi, "run_in_subinterp"):
        pytest.skip("no sub-interpreter test facility")
    out = tmp_path / "outcome.txt"
    code = f"""
try:
    import _vesk_py
    outcome = "imported"
except ImportError as refusal:
    outcome = "ImportError: " + str(refusal)
with open({str(out)!r}, "w") as f:
    f.write(outcome)
"""
    assert testcapi.run_in_subinterp(code) == 0
    outcome = out.read_text()
    assert outcome.startswith("ImportError: ")
    assert "sub-interpreters" in outcome
    # The main interpreter's module is unaffected.
    assert _vesk_py.average_distance(dist_config()) == 0.25


CFG = dist_config()
VCFG = vesk_config()


def cb(_event):
    pass


ARGUMENT_ERRORS = [
    (lambda: _vesk_py.vesk(), "vesk() missing 1 required positional argument: 'py_config'"),
    (lambda: _vesk_py.average_distance(), "average_distance() missing 1 required positional argument: 'py_config'"),
    (lambda: _vesk_py.distance_matrix(), "distance_matrix() missing 1 required positional argument: 'py_config'"),
    (lambda: _vesk_py.vesk(on_event=cb), "vesk() missing 1 required positional argument: 'py_config'"),
    (lambda: _vesk_py.vesk(VCFG, None, 3), "vesk() takes from 1 to 2 positional arguments but 3 were given"),
    (lambda: _vesk_py.distance_matrix(CFG, 1), "distance_matrix() takes 1 positional arguments but 2 were given"),
    # Too many positional values fail before any keyword is looked at.
    (
        lambda: _vesk_py.distance_matrix(CFG, 1, bogus=2),
        "distance_matrix() takes 1 positional arguments but 2 were given",
    ),
    (
        lambda: _vesk_py.average_distance(CFG, 1, 2),
        "average_distance() takes 1 positional arguments but 3 were given",
    ),
    # The keyword is tested before the missing py_config.
    (
        lambda: _vesk_py.average_distance(config=CFG),
        "average_distance() got an unexpected keyword argument 'config'",
    ),
    (lambda: _vesk_py.vesk(VCFG, Py_Config=VCFG), "vesk() got an unexpected keyword argument 'Py_Config'"),
    (lambda: _vesk_py.vesk(VCFG, callback=cb), "vesk() got an unexpected keyword argument 'callback'"),
    (lambda: _vesk_py.vesk(VCFG, py_config=VCFG), "vesk() got multiple values for argument 'py_config'"),
    (lambda: _vesk_py.vesk(VCFG, cb, on_event=cb), "vesk() got multiple values for argument 'on_event'"),
    (
        lambda: _vesk_py.distance_matrix(CFG, py_config=CFG),
        "distance_matrix() got multiple values for argument 'py_config'",
    ),
    # Keywords are taken in call order: the first bad one decides.
    (
        lambda: _vesk_py.vesk(py_config=VCFG, x=1, py_config_=2),
        "vesk() got an unexpected keyword argument 'x'",
    ),
    (
        lambda: _vesk_py.vesk(VCFG, **{"\ud800": 1}),
        "vesk() got an unexpected keyword argument '\ud800'",
    ),
]


@pytest.mark.parametrize("call,text", ARGUMENT_ERRORS)
def test_argument_errors(call, text):
    with pytest.raises(TypeError) as caught:
        call()
    assert type(caught.value) is TypeError
    assert str(caught.value) == text


def test_argument_error_never_reads_the_configuration():
    # A bytes configuration would panic if it were read.
    with pytest.raises(TypeError):
        _vesk_py.distance_matrix(b"x", 2)


def test_keywords_and_positions_reach_the_body_alike():
    by_position, by_keyword = [], []
    assert _vesk_py.vesk(VCFG, by_position.append) == _vesk_py.vesk(on_event=by_keyword.append, py_config=VCFG)
    assert by_position == by_keyword != []
    assert _vesk_py.distance_matrix(py_config=CFG) == _vesk_py.distance_matrix(CFG)


def test_module_loads_from_an_abi3_build():
    assert _vesk_py.__file__.endswith(".abi3.so")
    result = run_python("import _vesk_py, sys; print(sorted(n for n in vars(_vesk_py) if not n.startswith('__')))")
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['average_distance', 'distance_matrix', 'vesk']"
