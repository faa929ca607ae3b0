"""The reader's failure texts: value descriptions, the float text and the
string form, seen through a `msa` value that is not a sequence."""
import dataclasses
import math
import unicodedata

import pytest

from conftest import read_failure


def msa_failure(value):
    return read_failure({"msa": value, "substitution_model": "PDiff"})


@dataclasses.dataclass
class Point:
    x: int = 1


DESCRIPTIONS = [
    (3, "integer `3`"),
    (-3, "integer `-3`"),
    (-(2**63), "integer `-9223372036854775808`"),
    (2**63 - 1, "integer `9223372036854775807`"),
    (True, "boolean `true`"),
    (False, "boolean `false`"),
    (3.0, "floating point `3.0`"),
    (0.1, "floating point `0.1`"),
    (1.5, "floating point `1.5`"),
    (2.0, "floating point `2.0`"),
    (-0.0, "floating point `-0.0`"),
    (0.0, "floating point `0.0`"),
    (0.1 + 0.2, "floating point `0.30000000000000004`"),
    (1e20, "floating point `100000000000000000000.0`"),
    (1e-7, "floating point `0.0000001`"),
    (1e300, "floating point `1" + "0" * 300 + ".0`"),
    (5e-324, "floating point `0." + "0" * 323 + "5`"),
    (-2.5e-3, "floating point `-0.0025`"),
    (math.nan, "floating point `NaN`"),
    (-math.nan, "floating point `NaN`"),
    (math.inf, "floating point `inf`"),
    (-math.inf, "floating point `-inf`"),
    (None, "Option value"),
    ({"a": 1}, "map"),
    (Point(), "map"),
    ("", 'string ""'),
    ("ACGT", 'string "ACGT"'),
]


@pytest.mark.parametrize("value,description", DESCRIPTIONS)
def test_value_description(value, description):
    assert msa_failure(value) == f"RuntimeError: invalid type: {description}, expected a sequence"


STRING_FORMS = [
    ('"\\\n', r'"\"\\\n"'),
    ("\r\t\0", r'"\r\t\0"'),
    ("é中😀", '"é中😀"'),
    ("it's", '"it\'s"'),
    ("\u200b", r'"\u{200b}"'),  # format character
    ("\u00a0", r'"\u{a0}"'),  # space separator
    ("a b", '"a b"'),  # the space itself stands
    ("\u3000", r'"\u{3000}"'),  # ideographic space
    ("e\u0301", r'"e\u{301}"'),  # combining acute accent
    ("\u0300", r'"\u{300}"'),  # first combining mark above U+02FF
    ("\u02ff", '"\u02ff"'),  # modifier letter, printable
    ("\x01\x7f\x9f", r'"\u{1}\u{7f}\u{9f}"'),  # control characters
    ("\u2028\u2029", r'"\u{2028}\u{2029}"'),  # line and paragraph separators
    ("\ue000", r'"\u{e000}"'),  # private use
    ("\U0010ffff", r'"\u{10ffff}"'),  # unassigned
    ("\u0378", r'"\u{378}"'),  # unassigned inside the Greek block
    ("\u200c", r'"\u{200c}"'),  # zero width non-joiner: Grapheme_Extend and Cf
    ("\uff9e", r'"\u{ff9e}"'),  # halfwidth voiced mark: Grapheme_Extend, a letter
    ("\U000e0041", r'"\u{e0041}"'),  # tag letter
    ("\U0001f3fb", '"\U0001f3fb"'),  # emoji modifier: printable, not Grapheme_Extend
]


@pytest.mark.parametrize("text,form", STRING_FORMS)
def test_string_form(text, form):
    assert msa_failure(text) == f"RuntimeError: invalid type: string {form}, expected a sequence"


def test_string_form_of_a_lone_surrogate_is_an_encoding_failure():
    assert msa_failure("a\ud800").startswith("UnicodeEncodeError: ")


# Unicode 15.0's Other_Grapheme_Extend: with Mn and Me it makes up
# Grapheme_Extend.
OTHER_GRAPHEME_EXTEND = [
    (0x09BE, 0x09BE), (0x09D7, 0x09D7), (0x0B3E, 0x0B3E), (0x0B57, 0x0B57), (0x0BBE, 0x0BBE),
    (0x0BD7, 0x0BD7), (0x0CC2, 0x0CC2), (0x0CD5, 0x0CD6), (0x0D3E, 0x0D3E), (0x0D57, 0x0D57),
    (0x0DCF, 0x0DCF), (0x0DDF, 0x0DDF), (0x1B35, 0x1B35), (0x200C, 0x200C), (0x302E, 0x302F),
    (0xFF9E, 0xFF9F), (0x1133E, 0x1133E), (0x11357, 0x11357), (0x114B0, 0x114B0), (0x114BD, 0x114BD),
    (0x115AF, 0x115AF), (0x11930, 0x11930), (0x1D165, 0x1D165), (0x1D16E, 0x1D172), (0xE0020, 0xE007F),
]
SHORT_ESCAPES = {"\\": "\\\\", '"': '\\"', "\n": "\\n", "\r": "\\r", "\t": "\\t", "\0": "\\0"}


def parse_string_form(form):
    """Splits a string form into one piece per character of the original."""
    assert form[0] == '"' and form[-1] == '"'
    pieces, at, body = [], 0, form[1:-1]
    while at < len(body):
        if body[at] != "\\":
            pieces.append(body[at])
            at += 1
        elif body[at + 1] == "u":
            end = body.index("}", at)
            pieces.append(body[at:end + 1])
            at = end + 1
        else:
            pieces.append(body[at:at + 2])
            at += 2
    return pieces


@pytest.mark.skipif(
    unicodedata.unidata_version not in ("14.0.0", "15.0.0"),
    reason="the oracle is this interpreter's Unicode database, comparable for 14.0 and 15.0 only",
)
def test_every_code_point_against_the_unicode_database():
    points = [c for c in range(0x110000) if not 0xD800 <= c <= 0xDFFF]
    text = "".join(map(chr, points))
    prefix = "RuntimeError: invalid type: string "
    message = msa_failure(text)
    assert message.startswith(prefix) and message.endswith(", expected a sequence")
    pieces = parse_string_form(message[len(prefix):-len(", expected a sequence")])
    assert len(pieces) == len(points)
    extend_other = {c for lo, hi in OTHER_GRAPHEME_EXTEND for c in range(lo, hi + 1)}
    wrong = []
    for c, piece in zip(points, pieces):
        ch = chr(c)
        category = unicodedata.category(ch)
        if category == "Cn" and unicodedata.unidata_version != "15.0.0":
            continue  # may have been assigned in 15.0
        if ch in SHORT_ESCAPES:
            expected = SHORT_ESCAPES[ch]
        elif (c > 0x2FF and (category in ("Mn", "Me") or c in extend_other)) or not ch.isprintable():
            expected = "\\u{%x}" % c
        else:
            expected = ch
        if piece != expected:
            wrong.append((hex(c), category, piece))
    assert wrong == []
