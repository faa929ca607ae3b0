"""Reading SequenceObject records and the `msa` list: every record form,
which failure wins, unsupported kinds, and values that are deep, cyclic or
shared."""
import collections
import dataclasses
import typing

import pydantic
import pytest

import _vesk_py
from conftest import read_failure

B = {"identifier": "b", "sequence": "AG"}


def read_one(record):
    """Reads `record` as the first of two records and gives (identifier,
    distance to b/AG): a/AC gives ("a", 0.5)."""
    result = _vesk_py.distance_matrix({"msa": [record, B], "substitution_model": "PDiff"})
    return result["names"][0], result["matrix"][0][1]


def record_failure(record):
    return read_failure({"msa": [record, B], "substitution_model": "PDiff"})


class Pair(typing.NamedTuple):
    name: str
    residues: str


@dataclasses.dataclass
class DataRecord:
    identifier: str
    sequence: str


class ModelRecord(pydantic.BaseModel):
    identifier: str
    sequence: str


class PlainRecord:
    def __init__(self, identifier, sequence):
        self.identifier = identifier
        self.sequence = sequence


class SlotRecord:
    __slots__ = ("identifier", "sequence")

    def __init__(self, identifier=None, sequence=None):
        if identifier is not None:
            self.identifier = identifier
        if sequence is not None:
            self.sequence = sequence


class SlotBase:
    __slots__ = ("identifier",)


class SlotChild(SlotBase):
    __slots__ = ("sequence",)


class Text(str):
    pass


class UnequalText(str):
    """Hashes like its text but never compares equal to a plain str."""

    def __eq__(self, other):
        return type(other) is UnequalText and str.__eq__(self, other)

    __hash__ = str.__hash__


def slot_child():
    child = SlotChild()
    child.identifier = "a"
    child.sequence = "AC"
    return child


RECORD_FORMS = {
    "dict": {"identifier": "a", "sequence": "AC"},
    "dict, sequence first": {"sequence": "AC", "identifier": "a"},
    "named dict": {"SequenceObject": {"identifier": "a", "sequence": "AC"}},
    "named dict beside a bad field": {"SequenceObject": {"identifier": "a", "sequence": "AC"}, "identifier": 5},
    "named dict beside bytes": {"SequenceObject": {"identifier": "a", "sequence": "AC"}, "x": b"never read"},
    "name holding a str": {"SequenceObject": "x", "identifier": "a", "sequence": "AC"},
    "list": ["a", "AC"],
    "tuple": ("a", "AC"),
    "named tuple": Pair("a", "AC"),
    "list with unread extras": ["a", "AC", b"bytes", None],
    "dataclass": DataRecord("a", "AC"),
    "pydantic model": ModelRecord(identifier="a", sequence="AC"),
    "plain object": PlainRecord("a", "AC"),
    "slots": SlotRecord("a", "AC"),
    "str subclass texts": {"identifier": Text("a"), "sequence": Text("AC")},
    "unknown keys passed over": {
        "identifier": "a",
        "sequence": "AC",
        "Identifier": 1,
        "identifier ": 2,
        "extra": [1, 2.5, ("x", None), {"k": [True, {"deep": "v"}]}, -3],
    },
}


@pytest.mark.parametrize("record", list(RECORD_FORMS.values()), ids=list(RECORD_FORMS))
def test_record_forms_read_alike(record):
    assert read_one(record) == ("a", 0.5)


RECORD_FAILURES = [
    # The last entry is read first.
    ({"identifier": 1, "sequence": 2}, "invalid type: integer `2`, expected a string"),
    ({"sequence": 2, "identifier": 1}, "invalid type: integer `1`, expected a string"),
    ({"sequence": 5}, "invalid type: integer `5`, expected a string"),
    ({"sequence": "AC"}, "missing field `identifier`"),
    ({}, "missing field `identifier`"),
    ({"identifier": "a"}, "missing field `sequence`"),
    ({"identifier": "a", "sequence": "AC", 1: "x"}, "invalid type: integer `1`, expected field identifier"),
    ({"identifier": "a", "sequence": "AC", None: "x"}, "invalid type: Option value, expected field identifier"),
    ({"identifier": "a", "sequence": "AC", ("k",): "x"}, "invalid type: sequence, expected field identifier"),
    ({"identifier": "a", "sequence": "AC", 1.5: "x"}, "invalid type: floating point `1.5`, expected field identifier"),
    ({"identifier": "a", "sequence": "AC", True: "x"}, "invalid type: boolean `true`, expected field identifier"),
    ({"identifier": "a", UnequalText("identifier"): "b", "sequence": "AC"}, "duplicate field `identifier`"),
    ({"SequenceObject": {"SequenceObject": {"identifier": "a", "sequence": "AC"}}}, "missing field `identifier`"),
    ([], "invalid length 0, expected struct SequenceObject with 2 elements"),
    (["a"], "invalid length 1, expected struct SequenceObject with 2 elements"),
    ([5], "invalid type: integer `5`, expected a string"),
    ([5, "AC"], "invalid type: integer `5`, expected a string"),
    (["a", {"x": 1}], "invalid type: map, expected a string"),
    (["a", ["A", "C"]], "invalid type: sequence, expected a string"),
    (None, "invalid type: Option value, expected struct SequenceObject"),
    (5, "invalid type: integer `5`, expected struct SequenceObject"),
    (True, "invalid type: boolean `true`, expected struct SequenceObject"),
    (1.0, "invalid type: floating point `1.0`, expected struct SequenceObject"),
    ("ACGT", 'invalid type: string "ACGT", expected struct SequenceObject'),
    (SlotRecord("a"), None),  # the AttributeError of the unset slot, checked below
    (slot_child(), "missing field `identifier`"),  # the subclass's __slots__ hides the base's
]


@pytest.mark.parametrize("record,text", RECORD_FAILURES)
def test_record_failures(record, text):
    message = record_failure(record)
    if text is None:
        assert message.startswith("AttributeError: ")
        assert "sequence" in message
    else:
        assert message == "RuntimeError: " + text


def test_key_read_as_mapping_fails_after_its_conversion():
    @dataclasses.dataclass(frozen=True)
    class Key:
        k: int = 1

    record = {"identifier": "a", "sequence": "AC", Key(): "x"}
    assert record_failure(record) == "RuntimeError: invalid type: map, expected field identifier"


def test_key_out_of_range_overflows():
    assert record_failure({"identifier": "a", "sequence": "AC", 2**64: "x"}).startswith("OverflowError: ")


def test_cast_failures():
    assert record_failure(PlainRecord) == "TypeError: 'mappingproxy' object cannot be cast as 'dict'"
    assert record_failure(DataRecord).startswith("TypeError: ")  # asdict refuses a dataclass class

    class ListDump(pydantic.BaseModel):
        def model_dump(self, *args, **kwargs):
            return ["a", "AC"]

    assert record_failure(ListDump()) == "TypeError: 'list' object cannot be cast as 'dict'"


class KeyCompareError(Exception):
    pass


class ExplodingKey(str):
    """Hashes like "SequenceObject" and raises when compared."""

    def __eq__(self, other):
        raise KeyCompareError("compared")

    __hash__ = str.__hash__


def test_name_lookup_comparison_error_is_the_failure():
    record = {ExplodingKey("SequenceObject"): 1}
    assert record_failure(record) == "KeyCompareError: compared"


def test_lone_surrogate_text_is_an_encoding_failure():
    message = record_failure({"identifier": "a\udc80", "sequence": "AC"})
    assert message.startswith("UnicodeEncodeError: ")


MSA_FAILURES = [
    (None, "invalid type: Option value, expected a sequence"),
    ({"identifier": "a", "sequence": "AC"}, "invalid type: map, expected a sequence"),
    ("ACGT", 'invalid type: string "ACGT", expected a sequence'),
    (3, "invalid type: integer `3`, expected a sequence"),
    (DataRecord("a", "AC"), "invalid type: map, expected a sequence"),
    ([{"identifier": "a", "sequence": "AC"}, 5, None], "invalid type: integer `5`, expected struct SequenceObject"),
]


@pytest.mark.parametrize("msa,text", MSA_FAILURES)
def test_msa_failures(msa, text):
    assert read_failure({"msa": msa, "substitution_model": "PDiff"}) == "RuntimeError: " + text


class Iterable:
    def __init__(self):
        self.items = [B]

    def __iter__(self):
        return iter(self.items)


def test_only_lists_and_tuples_are_sequences():
    assert read_failure({"msa": Iterable(), "substitution_model": "PDiff"}) == (
        "RuntimeError: invalid type: map, expected a sequence"
    )


@pytest.mark.parametrize("msa", [[], ()], ids=["list", "tuple"])
def test_empty_msa_reads_and_fails_validation(msa):
    with pytest.raises(ValueError) as caught:
        _vesk_py.distance_matrix({"msa": msa, "substitution_model": "PDiff"})
    assert str(caught.value) == "[EmptyMsa] Input MSA is empty"


def test_msa_of_mixed_record_forms_keeps_its_order():
    result = _vesk_py.distance_matrix({"msa": (("a", "AC"), B), "substitution_model": "PDiff"})
    assert result["names"] == ["a", "b"]


UNSUPPORTED = {
    "bytes as the configuration": b"x",
    "bytes in a field": {"msa": b"x", "substitution_model": "PDiff"},
    "bytes as a record": {"msa": [b"x"], "substitution_model": "PDiff"},
    "bytes under an unknown key": {"msa": [B], "substitution_model": "PDiff", "extra": b"x"},
    "bytes nested under an unknown key": {"msa": [B], "substitution_model": "PDiff", "extra": [{"k": b"x"}]},
    "bytes key": {"msa": [B], "substitution_model": "PDiff", b"k": 1},
    "set as msa": {"msa": {1, 2}, "substitution_model": "PDiff"},
    "range as msa": {"msa": range(2), "substitution_model": "PDiff"},
    "deque as msa": {"msa": collections.deque(), "substitution_model": "PDiff"},
    "generator as msa": {"msa": (r for r in [B]), "substitution_model": "PDiff"},
    "frozenset key": {"msa": [B], "substitution_model": "PDiff", frozenset(): 1},
    "complex under an unknown key": {"msa": [B], "substitution_model": "PDiff", "z": 1j},
}


@pytest.mark.parametrize("config", list(UNSUPPORTED.values()), ids=list(UNSUPPORTED))
def test_unsupported_kinds_stop_the_call(config, panic_exception, capfd):
    with pytest.raises(panic_exception) as caught:
        _vesk_py.distance_matrix(config)
    message = str(caught.value)
    assert message.startswith("internal error: entered unreachable code: Unsupported type: <class '")
    assert caught.value.args == (message,)
    assert message in capfd.readouterr().err


def test_unsupported_type_message_names_the_type(panic_exception):
    with pytest.raises(panic_exception) as caught:
        _vesk_py.average_distance({"msa": [B], "substitution_model": "PDiff", "x": bytearray()})
    assert str(caught.value) == "internal error: entered unreachable code: Unsupported type: <class 'bytearray'>"


def test_out_of_range_int_under_an_unknown_key_overflows():
    message = read_failure({"msa": [B], "substitution_model": "PDiff", "x": [2**64]})
    assert message.startswith("OverflowError: ")


def nested_lists(depth):
    value = []
    for _ in range(depth - 1):
        value = [value]
    return value


def nested_dicts(depth):
    value = {}
    for _ in range(depth - 1):
        value = {"k": value}
    return value


DEEP_TEXT = (
    "RuntimeError: invalid value: a value nested more than 256 levels deep, expected at most 256 levels of nesting"
)
CYCLE_TEXT = "RuntimeError: invalid value: a container that holds itself, expected a value without cycles"


@pytest.mark.parametrize("make", [nested_lists, nested_dicts], ids=["lists", "dicts"])
def test_deep_values_end_in_a_reading_failure(make):
    config = {"msa": [B, {"identifier": "a", "sequence": "AC"}], "substitution_model": "PDiff"}
    assert _vesk_py.average_distance(dict(config, extra=make(256))) == 0.5
    assert read_failure(dict(config, extra=make(257))) == DEEP_TEXT
    assert read_failure(dict(config, extra=make(200_000))) == DEEP_TEXT


class Node:
    pass


def self_list():
    value = [1]
    value.append(value)
    return value


def self_dict():
    value = {}
    value["me"] = value
    return value


def self_object():
    node = Node()
    node.me = node
    return node


def long_cycle():
    first = second = Node()
    for _ in range(10):
        nxt = Node()
        second.next = nxt
        second = nxt
    second.next = [first]
    return first


@pytest.mark.parametrize("make", [self_list, self_dict, self_object, long_cycle])
def test_cyclic_values_end_in_a_reading_failure(make):
    assert read_failure({"msa": [B], "substitution_model": "PDiff", "extra": make()}) == CYCLE_TEXT


def test_cyclic_record_is_read_as_a_record():
    # The record itself is not walked, but what a key that names no field
    # holds is, and here that leads back to the record.
    node = PlainRecord("a", "AC")
    node.me = node
    assert record_failure(node) == CYCLE_TEXT


def test_shared_sub_objects_are_walked_once():
    shared = []
    for _ in range(40):
        shared = [shared, shared]
    both = {"one": shared, "two": shared}
    config = {"msa": [B, {"identifier": "a", "sequence": "AC", "x": both}], "substitution_model": "PDiff", "y": both}
    assert _vesk_py.average_distance(config) == 0.5


def test_without_pydantic_everything_else_reads_alike():
    from conftest import run_python

    code = """
    import builtins, dataclasses
    real_import = builtins.__import__
    def no_pydantic(name, *args, **kwargs):
        if name == "pydantic":
            raise ImportError("no pydantic here")
        return real_import(name, *args, **kwargs)
    builtins.__import__ = no_pydantic
    import _vesk_py

    @dataclasses.dataclass
    class D:
        identifier: str
        sequence: str

    class P:
        def __init__(self):
            self.identifier, self.sequence = "c", "AT"

    class S:
        __slots__ = ("identifier", "sequence")
        def __init__(self):
            self.identifier, self.sequence = "d", "GC"

    msa = [{"identifier": "a", "sequence": "AC"}, ("b", "AG"), D("e", "TT"), P(), S()]
    print(_vesk_py.distance_matrix({"msa": msa, "substitution_model": "PDiff", "n": None})["names"])
    """
    result = run_python(code)
    assert result.returncode == 0, result.stderr
    assert result.stdout.strip() == "['a', 'b', 'e', 'c', 'd']"


class Held:
    """An object read through its __dict__."""

    def __init__(self):
        self.identifier = "h"
        self.sequence = "AC"


REFERENCE_CASES = {
    "read": lambda parts: {"msa": [parts["record"], parts["object"], B], "substitution_model": "PDiff", "x": parts["extra"]},
    "failing value": lambda parts: {"msa": [parts["record"], parts["object"]], "substitution_model": 5, "x": parts["extra"]},
    "failing record": lambda parts: {"msa": [parts["object"], parts["record"], {"identifier": 1}], "substitution_model": "PDiff"},
    "missing field": lambda parts: {"msa": [parts["record"], parts["object"]], "x": parts["extra"]},
    "unsupported": lambda parts: {"msa": [parts["record"], parts["object"]], "substitution_model": "PDiff", "x": [parts["extra"], b""]},
    "analysis error": lambda parts: {"msa": [parts["record"], parts["record"]], "substitution_model": "PDiff"},
}


@pytest.mark.parametrize("make", list(REFERENCE_CASES.values()), ids=list(REFERENCE_CASES))
def test_every_reference_taken_is_released(make):
    import sys

    parts = {"record": {"identifier": "r", "sequence": "AG"}, "object": Held(), "extra": [("t", 1.5), {"k": None}]}
    config = make(parts)
    before = {name: sys.getrefcount(value) for name, value in parts.items()}
    for function in (_vesk_py.distance_matrix, _vesk_py.average_distance):
        for _ in range(3):
            try:
                function(config)
            except BaseException:  # noqa: B036 - failures and panics alike
                pass
    assert {name: sys.getrefcount(value) for name, value in parts.items()} == before
