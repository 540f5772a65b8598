"""lumora.ext.quenta: the TY5 decoder dec_TY5."""
import builtins
import sys

import numpy as np
import pytest

from helpers import last_traceback_entry
from lumora.ext import quenta


@pytest.mark.parametrize("hex_stream, size, values, printed", [
    ("7F 80 81", None, [0, 1, 3], []),
    ("00 FF", None, [-127, 1], []),
    ("FE 80 01", None, [257], ["(1, 256, 257)"]),
    ("FE 00 05", None, [-127], ["(-127, 1280, -127)"]),
    ("FE FF 02", None, [640], ["(128, 512, 640)"]),
    ("FE 90 FF", None, [-239], ["(17, -256, -239)"]),
    ("7F 7F 7F FE 80 01 80", None, [0, 0, 0, 257, 258], ["(1, 256, 257)"]),
    ("FE 80 01 FE 7F 80", None, [257, 257 - 32768], ["(1, 256, 257)", "(0, -32768, -32768)"]),
    ("", None, [], []),
    ("", 4, [], []),
    ("7F 80 81", 2, [0, 1], []),
    ("7F 80 81", 0, [], []),
    ("FE 80 01 FE 80 01", 1, [257], ["(1, 256, 257)"]),  # the second form is never reached
])
def test_examples(capsys, hex_stream, size, values, printed):
    out = quenta.dec_TY5(bytes.fromhex(hex_stream), size)
    assert out.dtype == np.int32 and out.ndim == 1 and out.flags.c_contiguous
    assert out.tolist() == values
    assert capsys.readouterr().out.splitlines() == printed


@pytest.mark.parametrize("hex_stream, values", [
    ("FE", []),
    ("FE 80", []),
    ("7F FE", [0]),
    ("7F 81 FE 80", [0, 2]),
])
def test_escape_cut_off_by_the_end_returns_values_before_it(capsys, hex_stream, values):
    assert quenta.dec_TY5(bytes.fromhex(hex_stream)).tolist() == values
    assert quenta.dec_TY5(bytes.fromhex(hex_stream), 10).tolist() == values
    assert capsys.readouterr().out == ""


def test_result_is_a_view_of_a_zero_filled_array():
    out = quenta.dec_TY5(b"\x80\x80", 100)
    assert out.tolist() == [1, 2]
    assert out.base is not None and out.base.shape == (100,) and not out.base[2:].any()


def test_random_one_byte_streams_match_numpy():
    rng = np.random.default_rng(7)
    data = rng.integers(0, 256, 50_000, dtype=np.uint8)
    data[data == 0xFE] = 0x7F
    expected = np.cumsum(data.astype(np.int64) - 127).astype(np.int32)
    assert np.array_equal(quenta.dec_TY5(data.tobytes()), expected)
    assert np.array_equal(quenta.dec_TY5(stream=data.tobytes(), size=10.7), expected[:10])


@pytest.mark.parametrize("args, kwargs, exc, message", [
    ((bytearray(b"\x01"),), {}, TypeError,
     "Argument 'stream' has incorrect type (expected bytes, got bytearray)"),
    ((None,), {}, TypeError, "Argument 'stream' has incorrect type (expected bytes, got NoneType)"),
    ((), {}, TypeError, "dec_TY5() takes at least 1 positional argument (0 given)"),
    ((b"", 1, 2), {}, TypeError, "dec_TY5() takes at most 2 positional arguments (3 given)"),
    ((b"",), {"stream": b""}, TypeError, "dec_TY5() got multiple values for keyword argument 'stream'"),
    ((b"",), {"sise": 1}, TypeError, "dec_TY5() got an unexpected keyword argument 'sise'"),
    ((b"",), {"size": "3"}, TypeError, "an integer is required"),
    ((b"", 2**31), {}, OverflowError, None),
    ((b"", -1), {}, ValueError, None),
])
def test_argument_errors(args, kwargs, exc, message):
    with pytest.raises(exc) as excinfo:
        quenta.dec_TY5(*args, **kwargs)
    if message:
        assert str(excinfo.value) == message
    assert last_traceback_entry(excinfo) == ("lumora.ext.quenta.dec_TY5", "lumora/ext/quenta.cpp")


class FailingStdout:
    def __init__(self):
        self.writes = 0

    def write(self, text):
        self.writes += 1
        raise OSError("standard output is gone")

    def flush(self):
        pass


def test_exception_from_print_ends_the_call(monkeypatch):
    failing = FailingStdout()
    monkeypatch.setattr(sys, "stdout", failing)
    stream = b"\x7f\x80" + b"\xfe\x80\x01" * 3
    with pytest.raises(OSError, match="standard output is gone") as excinfo:
        quenta.dec_TY5(stream)
    assert failing.writes == 1  # decoding stopped at the first exception form
    # one entry for dec_TY5, between the caller and the failing write
    names = [entry.name for entry in excinfo.traceback]
    assert names[-2:] == ["lumora.ext.quenta.dec_TY5", "write"]
    # without exception forms nothing is printed, so the same stdout does no harm
    assert quenta.dec_TY5(b"\x7f\x80").tolist() == [0, 1]
    monkeypatch.undo()
    # the stream copy was released: the module still works on the same objects
    assert quenta.dec_TY5(stream).tolist() == [0, 1, 258, 515, 772]


def test_print_is_the_builtin_looked_up_at_import(monkeypatch, capsys):
    def replaced(*args, **kwargs):
        raise AssertionError("dec_TY5 must not see a later builtins.print")

    monkeypatch.setattr(builtins, "print", replaced)
    assert quenta.dec_TY5(b"\xfe\x80\x01").tolist() == [257]
    monkeypatch.undo()
    assert capsys.readouterr().out == "(1, 256, 257)\n"
