"""lumora.ext._strell: module contents and split_tokens on CIF and CBF text."""
import importlib
import sys
import tracemalloc

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

from helpers import last_traceback_entry
from lumora.ext import _strell, quenta

split_tokens = _strell.split_tokens
MARKER = b"--CIF-BINARY-FORMAT-SECTION--"
DOCSTRING = ("\n    Separate the text representing a CIF file into a list of tokens. \n\n"
             "    @param bytes_text: the content of the CIF - file\n"
             "    @type bytes_text:  8-bit string (str in python2 or bytes in python3)\n"
             "    @return: list of all the fields of the CIF\n"
             "    @rtype: list\n    ")


def test_module_contents():
    assert _strell.__doc__ == "Cif parser helper functions"
    assert _strell.__date__ == "30/10/2015"
    assert all(isinstance(getattr(_strell, a), str)
               for a in ("__author__", "__contact__", "__license__", "__copyright__"))
    assert _strell.numpy is np
    assert _strell.__test__ == {}
    assert split_tokens.__doc__ == DOCSTRING
    assert split_tokens.__module__ == "lumora.ext._strell"
    assert sys.modules["lumora.ext._strell"] is _strell
    assert importlib.import_module("lumora.ext._strell") is _strell


@pytest.mark.parametrize("text, expected", [
    # blanks and the end of the text
    (b"", [b""]),
    (b" \t\r\n \n", []),
    (b"abc", [b"abc"]),
    (b"data_x _a 1 'b c'", [b"data_x", b"_a", b"1", b"b c"]),
    # quotes: open after a blank, close before one
    (b"data_x _a 1 'b c' \"d e\"", [b"data_x", b"_a", b"1", b"b c", b"d e"]),
    (b"_a 'it's'\n", [b"_a", b"it's"]),
    (b"_a 'x'y z'\n", [b"_a", b"x'y z"]),
    (b"'a \"b' \"c 'd\"", [b"a \"b", b"c 'd"]),
    (b"ab'c' x\"y\"", [b"ab'c'", b"x\"y\""]),
    (b"x 'abc def", [b"x", b"abc def"]),
    (b"_a '  padded  '", [b"_a", b"padded"]),
    # comments: only at the start of a line
    (b"abc#def ghi", [b"abc#def", b"ghi"]),
    (b"# a comment\nabc", [b"abc"]),
    (b"abc # not a comment", [b"abc", b"#", b"not", b"a", b"comment"]),
    (b"'a\n#b' c\nd'", [b"a\n#b' c\nd"]),
    # text fields: a semicolon at the start of a line opens and closes them
    (b";\nline one\nline two\n;\n", [b"line one\nline two"]),
    (b";\na;b\n ;c 'q\n;", [b"a;b\n ;c 'q"]),
    (b";\nabc\ndef", [b"abc\ndef"]),
    (b";a\n#;\n;", [b"a\n#;"]),
    # binary sections inside text fields are passed over
    (b";\n" + MARKER + b"\n;'\"x\n;" + MARKER + b"--\n;\n_b",
     [MARKER + b"\n;'\"x\n;" + MARKER + b"--", b"_b"]),
    (b";" + MARKER + b"x" * 28, [MARKER + b"x" * 28]),
    (b";\n" + MARKER + b"\n;\n;", [MARKER + b"\n;\n;"]),
    # strip() also removes vertical tabs and form feeds
    (b"\x0bab\x0c 'c\x0b'", [b"ab", b"c"]),
])
def test_fields(text, expected):
    assert split_tokens(text) == expected


SAMPLE = (b"data_demo\n# comment line\n_cell.length_a 10.5\n_title 'a b'\nloop_\n_x\n_y\n"
          b"1 \"two words\"\n;\nline one\nline two\n;\n_end x")


@pytest.mark.parametrize("line_end", [b"\r\n", b"\r"])
def test_carriage_return_line_ends_split_the_same(line_end):
    fields = split_tokens(SAMPLE.replace(b"\n", line_end))
    assert [f.replace(line_end, b"\n") for f in fields] == split_tokens(SAMPLE)


@pytest.mark.parametrize("kind, field_type", [
    (bytes, bytes),
    (bytearray, bytearray),
    (type("BytesChild", (bytes,), {}), bytes),
    (type("BytearrayChild", (bytearray,), {}), bytearray),
])
def test_fields_are_slices_of_the_argument_type(kind, field_type):
    text = kind(SAMPLE)
    fields = split_tokens(text)
    assert all(type(f) is field_type for f in fields)
    assert fields == split_tokens(SAMPLE)
    assert bytes(text) == SAMPLE


def test_bytearray_argument_is_not_changed_and_stays_resizable():
    text = bytearray(b"_a 1\n;\nfield\n;\n")
    fields = split_tokens(text)
    assert text == b"_a 1\n;\nfield\n;\n"
    fields[0][:] = b"changed"
    assert text == b"_a 1\n;\nfield\n;\n"
    text += b"more"  # no buffer export is left behind


def test_cbf_text_with_a_binary_section():
    # Differences that write line feeds, semicolons, quotes, hashes and blanks into the
    # binary bytes, so an unskipped scan would cut the section apart.
    rng = np.random.default_rng(7)
    tricky = [10, 59, 39, 32, 39, 34, 10, 35, 13, 10, 59, 32, 34, 45]
    diffs = np.concatenate([np.tile(tricky, 20), rng.integers(-300, 300, 344)])
    image = np.cumsum(diffs).astype(np.int32).reshape(24, 26)
    binary = quenta.comp_cbf(image).tobytes()
    for pattern in (b"\n;", b" '", b"\"\n#", b"\r\n;"):
        assert pattern in binary
    section = (MARKER + b"\r\nContent-Type: application/octet-stream;\r\n"
               b"     conversions=\"x-CBF_BYTE_OFFSET\"\r\nX-Binary-Size: " + str(len(binary)).encode() +
               b"\r\nX-Binary-Element-Type: \"signed 32-bit integer\"\r\n\r\n\x0c\x1a\x04\xd5" + binary +
               b"\r\n" + MARKER + b"--")
    text = (b"###CBF: VERSION 1.5\r\ndata_image\r\n_array_data.header_convention \"PILATUS_1.2\"\r\n"
            b"loop_\r\n_array_structure_list.index\r\n_array_structure_list.dimension\r\n1 26\r\n2 24\r\n"
            b"_array_data.data\r\n;\r\n" + section + b"\r\n;\r\n_end 'done'\r\n")
    fields = split_tokens(text)
    assert fields == [
        b"data_image", b"_array_data.header_convention", b"PILATUS_1.2", b"loop_",
        b"_array_structure_list.index", b"_array_structure_list.dimension", b"1", b"26", b"2", b"24",
        b"_array_data.data", section, b"_end", b"done"]
    start = fields[11].index(b"\x0c\x1a\x04\xd5") + 4
    stream = fields[11][start:-len(b"\r\n" + MARKER + b"--")]
    assert np.array_equal(quenta.dec_cbf(stream, image.size), image.ravel())


WORD = st.text("abcXYZ019_.-+()#;'\"", min_size=1, max_size=8).filter(
    lambda w: w[0] not in "#;'\"").map(str.encode)


def quoted_body(other_quote):
    return st.text("abc 019_.;#\t-" + other_quote, max_size=10).map(str.encode)


TEXT_LINE = st.text("abc 019_.;#'\"\t-", max_size=12).filter(
    lambda line: line[:1] not in ("#", ";")).map(str.encode)
BLANK = st.sampled_from([b" ", b"\t", b"  ", b"\n", b"\r\n", b" \n"])
ITEM = st.one_of(
    WORD.map(lambda w: ("word", w)),
    quoted_body('"').map(lambda b: ("single", b)),
    quoted_body("'").map(lambda b: ("double", b)),
    st.lists(TEXT_LINE, min_size=1, max_size=4).map(lambda ls: ("text", b"\n".join(ls))),
    quoted_body("'\"").map(lambda b: ("comment", b)),
)


def render(kind, body):
    """The item as CIF text, and the field it should give (None for a comment)."""
    if kind == "word":
        return body, body
    if kind == "single":
        return b"'" + body + b"'", body.strip()
    if kind == "double":
        return b'"' + body + b'"', body.strip()
    if kind == "text":
        return b"\n;" + body + b"\n;", body.strip()
    return b"\n#" + body + b"\n", None


@settings(max_examples=300, deadline=None)
@given(st.lists(st.tuples(ITEM, BLANK), max_size=12))
def test_text_built_from_known_tokens_splits_back_into_them(items):
    text, expected = b"", []
    for (kind, body), blank in items:
        piece, field = render(kind, body)
        text += piece + blank
        if field is not None:
            expected.append(field)
    if not text:
        expected = [b""]
    assert split_tokens(text) == expected
    assert split_tokens(bytearray(text)) == expected


@pytest.mark.parametrize("argument, error", [
    ("text", TypeError),
    (None, TypeError),
    (1.5, TypeError),
    (12, TypeError),
    (memoryview(b"_a 1"), AttributeError),
    (memoryview(b""), AttributeError),
])
def test_refused_arguments_name_the_function(argument, error):
    with pytest.raises(error) as excinfo:
        split_tokens(argument)
    assert last_traceback_entry(excinfo) == ("lumora.ext._strell.split_tokens", "lumora/ext/_strell.cpp")


class Count:
    """An integer-like object, as bytearray() takes it: a count of zero bytes to make."""

    def __index__(self):
        return 50_000_000


@pytest.mark.parametrize("argument, type_name", [
    (50_000_000, "int"),
    (-1, "int"),           # bytearray() would refuse it with its own "negative count"
    (2**70, "int"),        # ... and this one as too big for an index
    (True, "bool"),
    (np.int64(50_000_000), "numpy.int64"),
    (Count(), "Count"),
])
def test_integers_are_refused_before_any_bytes_are_made(argument, type_name):
    # bytearray(n) would allocate and zero-fill n bytes only for len() to refuse the integer.
    tracemalloc.start()
    try:
        with pytest.raises(TypeError) as excinfo:
            split_tokens(argument)
        _, peak = tracemalloc.get_traced_memory()
    finally:
        tracemalloc.stop()
    assert str(excinfo.value) == f"object of type '{type_name}' has no len()"
    assert peak < 1_000_000
    assert last_traceback_entry(excinfo)[0] == "lumora.ext._strell.split_tokens"


def test_one_positional_argument_only():
    with pytest.raises(TypeError):
        split_tokens()
    with pytest.raises(TypeError):
        split_tokens(b"a", b"b")
    with pytest.raises(TypeError):
        split_tokens(bytes_text=b"a")


def test_text_longer_than_32_bit_positions_is_refused():
    try:
        huge = bytes(2**31)  # zero pages: nothing is touched until read
    except MemoryError:
        pytest.skip("no address space for a 2 GiB text")
    with pytest.raises(OverflowError) as excinfo:
        split_tokens(huge)
    assert last_traceback_entry(excinfo)[0] == "lumora.ext._strell.split_tokens"
