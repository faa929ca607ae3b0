"""DistConfig and VeskConfig: forms, field rules, required fields and
defaults, and the two enumeration readers."""
import dataclasses
import enum
import math
from typing import Any, NamedTuple, Optional

import pydantic
import pytest

import _vesk_py
from conftest import DNA, dist_config, read_failure, vesk_config

PROTEIN = [{"identifier": "p", "sequence": "MKV"}, {"identifier": "q", "sequence": "MKL"}]
MODEL_NAMES = ["PDiff", "JukesCantor", "Kimura2P", "TajimaNei", "Tamura", "Poisson", "KimuraProtein"]
MODEL_LIST = "one of `PDiff`, `JukesCantor`, `Kimura2P`, `TajimaNei`, `Tamura`, `Poisson`, `KimuraProtein`"


def vesk_failure(config):
    return read_failure(config, _vesk_py.vesk)


@pytest.mark.parametrize("function", [_vesk_py.distance_matrix, _vesk_py.average_distance, _vesk_py.vesk])
def test_missing_msa(function):
    assert read_failure({}, function) == "RuntimeError: missing field `msa`"
    assert read_failure({"substitution_model": "PDiff"}, function) == "RuntimeError: missing field `msa`"


REQUIRED = [
    (_vesk_py.distance_matrix, {"msa": []}, "missing field `substitution_model`"),
    (_vesk_py.vesk, {"msa": []}, "missing field `n_bootstrap_samples`"),
    (_vesk_py.vesk, {"msa": [], "n_bootstrap_samples": 0}, "missing field `substitution_model`"),
    (_vesk_py.vesk, {"msa": [], "substitution_model": "PDiff"}, "missing field `n_bootstrap_samples`"),
    (_vesk_py.distance_matrix, {"MSA": DNA, "substitution_model": "PDiff"}, "missing field `msa`"),
    # A refused value decides before a missing field.
    (_vesk_py.distance_matrix, {"msa": 5}, "invalid type: integer `5`, expected a sequence"),
    (_vesk_py.distance_matrix, {"msa": DNA, "Substitution_Model": "PDiff"}, "missing field `substitution_model`"),
]


@pytest.mark.parametrize("function,config,text", REQUIRED)
def test_required_fields_in_order(function, config, text):
    assert read_failure(config, function) == "RuntimeError: " + text


def test_last_entry_is_read_first():
    first_bad_count = {"msa": DNA, "n_bootstrap_samples": -1, "num_threads": "x", "substitution_model": "PDiff"}
    assert vesk_failure(first_bad_count) == 'RuntimeError: invalid type: string "x", expected u64'
    first_bad_threads = {"msa": DNA, "num_threads": "x", "n_bootstrap_samples": -1, "substitution_model": "PDiff"}
    assert vesk_failure(first_bad_threads) == "RuntimeError: invalid value: integer `-1`, expected u64"


def test_none_sets_a_field_for_the_duplicate_test():
    class Alias(str):
        def __eq__(self, other):
            return type(other) is Alias and str.__eq__(self, other)

        __hash__ = str.__hash__

    config = {"msa": DNA, "substitution_model": "PDiff", Alias("num_threads"): 2, "num_threads": None}
    assert read_failure(config) == "RuntimeError: duplicate field `num_threads`"


COUNT_VALUES = [
    (-1, "invalid value: integer `-1`, expected u64"),
    (-(2**63), "invalid value: integer `-9223372036854775808`, expected u64"),
    (None, "invalid type: Option value, expected u64"),
    (True, "invalid type: boolean `true`, expected u64"),
    (10.0, "invalid type: floating point `10.0`, expected u64"),
    ("4", 'invalid type: string "4", expected u64'),
    ([1], "invalid type: sequence, expected u64"),
    ({"n": 1}, "invalid type: map, expected u64"),
]


@pytest.mark.parametrize("value,text", COUNT_VALUES)
def test_n_bootstrap_samples_rule(value, text):
    assert vesk_failure(vesk_config(n_bootstrap_samples=value)) == "RuntimeError: " + text


@pytest.mark.parametrize("value", [2**63, 2**64, -(2**63) - 1])
def test_counts_out_of_the_signed_range_overflow(value):
    assert vesk_failure(vesk_config(n_bootstrap_samples=value)).startswith("OverflowError: ")
    assert read_failure(dist_config(num_threads=value)).startswith("OverflowError: ")


@pytest.mark.parametrize("value", [None, 0, 1, 2**63 - 1])
def test_num_threads_values_read(value):
    # Read as given: the core then refuses the model before it starts any
    # pool, which shows the record was read without building a huge pool.
    with pytest.raises(ValueError) as caught:
        _vesk_py.distance_matrix(dist_config(num_threads=value, substitution_model="Poisson"))
    assert str(caught.value).startswith("[IncompatibleModel] ")


@pytest.mark.parametrize("value,text", [(v, t) for v, t in COUNT_VALUES if v is not None])
def test_num_threads_rule(value, text):
    assert read_failure(dist_config(num_threads=value)) == "RuntimeError: " + text


FLOAT_FAILURES = [
    (True, "invalid type: boolean `true`, expected f64"),
    ("0.5", 'invalid type: string "0.5", expected f64'),
    ([0.5], "invalid type: sequence, expected f64"),
    ({"v": 0.5}, "invalid type: map, expected f64"),
]


@pytest.mark.parametrize("field", ["gamma_shape", "p_invar"])
@pytest.mark.parametrize("value,text", FLOAT_FAILURES)
def test_float_rule(field, value, text):
    assert read_failure(dist_config(**{field: value})) == "RuntimeError: " + text
    assert vesk_failure(vesk_config(**{field: value})) == "RuntimeError: " + text


def test_float_values_reach_the_core_unchanged():
    # No range is judged while reading: the core refuses these with the
    # value as read (ints become doubles; NaN and infinities pass).
    def gamma_error(value):
        with pytest.raises(ValueError) as caught:
            _vesk_py.distance_matrix(dist_config(substitution_model="JukesCantor", gamma_shape=value))
        return str(caught.value)

    prefix = "[InvalidGammaShape] Gamma shape parameter must be a finite positive number, got "
    assert gamma_error(0) == prefix + "0"
    assert gamma_error(-2) == prefix + "-2"
    assert gamma_error(math.nan) == prefix + "NaN"
    assert gamma_error(-math.inf) == prefix + "-inf"
    assert _vesk_py.average_distance(dist_config(p_invar=None)) == 0.25
    assert read_failure(dist_config(p_invar=2**64)).startswith("OverflowError: ")


FLAG_FAILURES = [
    (1, "invalid type: integer `1`, expected a boolean"),
    (0, "invalid type: integer `0`, expected a boolean"),
    (1.0, "invalid type: floating point `1.0`, expected a boolean"),
    ("true", 'invalid type: string "true", expected a boolean'),
    ([True], "invalid type: sequence, expected a boolean"),
    ({"on": True}, "invalid type: map, expected a boolean"),
    (None, "invalid type: Option value, expected a boolean"),
]


@pytest.mark.parametrize("field", ["return_distance_matrix", "return_average_distance"])
@pytest.mark.parametrize("value,text", FLAG_FAILURES)
def test_flag_rule(field, value, text):
    assert vesk_failure(vesk_config(**{field: value})) == "RuntimeError: " + text


def test_flags_out_of_range_overflow():
    assert vesk_failure(vesk_config(return_distance_matrix=2**64)).startswith("OverflowError: ")


POSITIONAL = [
    (_vesk_py.distance_matrix, [], "invalid length 0, expected struct DistConfig with 6 elements"),
    (_vesk_py.distance_matrix, [DNA], "invalid length 1, expected struct DistConfig with 6 elements"),
    (_vesk_py.distance_matrix, [5], "invalid type: integer `5`, expected a sequence"),
    (_vesk_py.vesk, [DNA, 10], "invalid length 2, expected struct VeskConfig with 9 elements"),
    (_vesk_py.vesk, (), "invalid length 0, expected struct VeskConfig with 9 elements"),
    (_vesk_py.vesk, [DNA, 0, "pdiff"], f"unknown variant `pdiff`, expected {MODEL_LIST}"),
]


@pytest.mark.parametrize("function,config,text", POSITIONAL)
def test_positional_failures(function, config, text):
    assert read_failure(config, function) == "RuntimeError: " + text


def test_positional_forms():
    assert _vesk_py.average_distance([DNA, "PDiff"]) == 0.25
    assert _vesk_py.average_distance((DNA, "PDiff", None, None, None, None)) == 0.25
    # Elements past the sixth are never classified, so not even bytes or a set stop the call.
    assert _vesk_py.average_distance([DNA, "PDiff", None, None, None, None, b"x", {1}]) == 0.25
    assert set(_vesk_py.vesk([DNA, 0, "JukesCantor"])) == {"newick"}
    full = _vesk_py.vesk([DNA, 0, "PDiff", "DNA", 1, True, True, None, None, b"x"])
    assert list(full) == ["newick", "distance_matrix", "average_distance"]


@dataclasses.dataclass
class DataConfig:
    msa: Any
    substitution_model: str
    alphabet: Optional[str] = None
    num_threads: Optional[int] = None
    gamma_shape: Optional[float] = None
    p_invar: Optional[float] = None


class ModelConfig(pydantic.BaseModel):
    msa: list
    substitution_model: str
    num_threads: Optional[int] = None


class TupleConfig(NamedTuple):
    msa: Any
    substitution_model: str


class PlainConfig:
    def __init__(self):
        self.msa = DNA
        self.substitution_model = "PDiff"


class SlotConfig:
    __slots__ = ("msa", "substitution_model")

    def __init__(self):
        self.msa = DNA
        self.substitution_model = "PDiff"


SAME_SETTINGS = {
    "dict": dist_config(),
    "named dict": {"DistConfig": dist_config(), "msa": 5},
    "list": [DNA, "PDiff"],
    "tuple": (DNA, "PDiff", None),
    "named tuple": TupleConfig(DNA, "PDiff"),
    "dataclass": DataConfig(DNA, "PDiff"),
    "pydantic model": ModelConfig(msa=DNA, substitution_model="PDiff"),
    "plain object": PlainConfig(),
    "slots": SlotConfig(),
}


@pytest.mark.parametrize("config", list(SAME_SETTINGS.values()), ids=list(SAME_SETTINGS))
def test_every_form_gives_the_same_record(config):
    assert _vesk_py.distance_matrix(config) == _vesk_py.distance_matrix(dist_config())


def test_vesk_config_name_lookup():
    config = {"VeskConfig": vesk_config(return_average_distance=True), "DistConfig": 1}
    assert list(_vesk_py.vesk(config)) == ["newick", "average_distance"]
    # The name of the other record names no field.
    assert read_failure({"VeskConfig": vesk_config()}) == "RuntimeError: missing field `msa`"


@pytest.mark.parametrize("index,name", list(enumerate(MODEL_NAMES)))
def test_every_model_name_is_read(index, name):
    msa = DNA if index <= 4 else PROTEIN
    assert _vesk_py.distance_matrix({"msa": msa, "substitution_model": name})["names"] == [r["identifier"] for r in msa]


class StrModel(str, enum.Enum):
    POISSON = "Poisson"


class IntModel(enum.IntEnum):
    PDIFF = 0


class PlainModel(enum.Enum):
    PDIFF = "PDiff"


MODEL_FAILURES = [
    ("pdiff", f"unknown variant `pdiff`, expected {MODEL_LIST}"),
    ("PDiff ", f"unknown variant `PDiff `, expected {MODEL_LIST}"),
    ("", f"unknown variant ``, expected {MODEL_LIST}"),
    ({"Tamura": 1, "PDiff": 2}, "invalid type: map, expected enum SubstitutionModel"),
    ({}, "invalid type: map, expected enum SubstitutionModel"),
    ({1: "PDiff"}, "invalid type: map, expected enum SubstitutionModel"),
    ({"tamura": None}, f"unknown variant `tamura`, expected {MODEL_LIST}"),
    (["PDiff"], "invalid type: sequence, expected enum SubstitutionModel"),
    (0, "invalid type: integer `0`, expected enum SubstitutionModel"),
    (True, "invalid type: boolean `true`, expected enum SubstitutionModel"),
    (1.5, "invalid type: floating point `1.5`, expected enum SubstitutionModel"),
    (None, "invalid type: Option value, expected enum SubstitutionModel"),
    (IntModel.PDIFF, "invalid type: integer `0`, expected enum SubstitutionModel"),
    (PlainModel.PDIFF, "invalid type: map, expected enum SubstitutionModel"),
    (DataConfig(DNA, "PDiff"), "invalid type: map, expected enum SubstitutionModel"),
]


@pytest.mark.parametrize("value,text", MODEL_FAILURES)
def test_substitution_model_failures(value, text):
    assert read_failure(dist_config(substitution_model=value)) == "RuntimeError: " + text


def test_substitution_model_overflow_and_unsupported(panic_exception):
    assert read_failure(dist_config(substitution_model=2**64)).startswith("OverflowError: ")
    with pytest.raises(panic_exception) as caught:
        _vesk_py.distance_matrix(dist_config(substitution_model=b"PDiff"))
    assert str(caught.value) == "internal error: entered unreachable code: Unsupported type: <class 'bytes'>"


@pytest.mark.parametrize("inner", [None, 5, {"nested": 1}, b"never classified"])
def test_single_entry_dict_names_a_variant_whatever_its_value(inner):
    # Tamura is a DNA model: the records decide nothing while reading.
    assert _vesk_py.average_distance(dist_config(substitution_model={"Tamura": inner})) >= 0.0


def test_str_enum_member_names_its_variant():
    with pytest.raises(ValueError) as caught:
        _vesk_py.distance_matrix(dist_config(substitution_model=StrModel.POISSON))
    # Read as Poisson; the DNA records refuse it later, in the core.
    assert str(caught.value) == "[IncompatibleModel] Substitution model Poisson is incompatible with DNA alphabet"


ALPHABET_FAILURES = [
    ("dna", "unknown variant `dna`, expected `DNA` or `Protein`"),
    ("RNA", "unknown variant `RNA`, expected `DNA` or `Protein`"),
    (1, "invalid type: integer `1`, expected enum Alphabet"),
    (False, "invalid type: boolean `false`, expected enum Alphabet"),
    (1.0, "invalid type: floating point `1.0`, expected enum Alphabet"),
    (["DNA"], "invalid type: sequence, expected enum Alphabet"),
    ({"DNA": 1, "Protein": 2}, "invalid type: map, expected enum Alphabet"),
]


@pytest.mark.parametrize("value,text", ALPHABET_FAILURES)
def test_alphabet_failures(value, text):
    assert read_failure(dist_config(alphabet=value)) == "RuntimeError: " + text


def test_alphabet_values():
    def alphabet_event(alphabet):
        events = []
        _vesk_py.vesk(vesk_config(alphabet=alphabet), events.append)
        return [e["alphabet"] for e in events if e["type"] == "AlphabetDetected"]

    assert alphabet_event(None) == ["DNA"]
    assert alphabet_event("DNA") == ["DNA"]
    assert alphabet_event("Protein") == ["Protein"]
    assert alphabet_event({"Protein": None}) == ["Protein"]


def test_configuration_is_read_once_and_not_kept():
    config = vesk_config(return_average_distance=True)

    def change_config(event):
        config["msa"] = []
        config["substitution_model"] = "Poisson"

    assert _vesk_py.vesk(config, change_config)["average_distance"] == 0.25
