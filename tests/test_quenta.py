"""lumora.ext.quenta: module contents and the byte-offset decoders."""
import sys
import threading

import numpy as np
import pytest

from helpers import held_bytes, last_traceback_entry
from lumora.ext import quenta

DECODERS = [(quenta.dec_cbf, np.int64), (quenta.dec_cbf32, np.int32)]
EXAMPLE = bytes.fromhex("05FB80E80380008" "0A0860100")


def test_module_contents():
    assert quenta.__doc__ == (
        "\nCif Binary Files images are 2D images written by the Pilatus detector and others.\n"
        "They use a modified (simplified) byte-offset algorithm.  This file contains the\n"
        "decompression function from a string to an int64 numpy array.\n")
    assert quenta.__date__ == "12/07/2016"
    assert all(isinstance(getattr(quenta, a), str)
               for a in ("__author__", "__contact__", "__license__", "__copyright__"))
    assert quenta.numpy is np
    assert quenta.__test__ == {}
    assert quenta.__builtins__ is __builtins__ or quenta.__builtins__.__name__ == "builtins"
    assert quenta.dec_cbf.__module__ == "lumora.ext.quenta"
    assert sys.modules["lumora.ext.quenta"] is quenta
    import importlib
    assert importlib.import_module("lumora.ext.quenta") is quenta


@pytest.mark.parametrize("stream, size, expect64, expect32", [
    (EXAMPLE, None, [5, 0, 1000, 101000], None),
    (EXAMPLE, 2, [5, 0], None),
    (EXAMPLE, 5, [5, 0, 1000, 101000], None),
    (bytes.fromhex("8080FF"), None, [-128], None),
    (bytes.fromhex("808000"), None, [128], None),
    (bytes.fromhex("800180"), None, [-32767], None),
    (bytes.fromhex("80008000 80FFFF"), None, [-32768], None),
    (bytes.fromhex("800080000000800000008 0FFFFFFFF".replace(" ", "")), None, [-2**31],
     [-2**31] * 4 + [2**31 - 1, 2**31 - 2, 2**31 - 3]),
    (bytes.fromhex("800080FFFFFF7F01"), None, [2**31 - 1, 2**31], [2**31 - 1, -2**31]),
    (b"", None, [], None),
    (b"", 10, [], None),
    (EXAMPLE, 0, [], None),
])
def test_decoding_examples(stream, size, expect64, expect32):
    expect32 = expect64 if expect32 is None else expect32
    for (fn, dtype), expected in zip(DECODERS, (expect64, expect32)):
        out = fn(stream, size)
        assert out.dtype == dtype and out.ndim == 1 and out.flags.c_contiguous
        assert out.tolist() == expected


@pytest.mark.parametrize("stream", [
    bytes.fromhex("0180"), bytes.fromhex("018005"), bytes.fromhex("0180008001"),
    bytes.fromhex("01800080010203"),
])
def test_form_cut_off_by_the_end_returns_values_before_it(stream):
    for fn, _ in DECODERS:
        assert fn(stream).tolist() == [1]
        assert fn(stream, 5).tolist() == [1]


def test_cut_off_fifteen_byte_form():
    stream = bytes.fromhex("01800080000000800102030405")
    assert quenta.dec_cbf(stream).tolist() == [1]
    # the 32-bit decoder has no 15-byte form: 80 00 80 00 00 00 80 is a whole 7-byte form
    assert quenta.dec_cbf32(stream).tolist()[:2] == [1, 1 - 2**31]


def test_random_streams_match_numpy():
    rng = np.random.default_rng(3)
    deltas = rng.integers(-127, 128, 100_003).astype(np.int8)
    stream = deltas.tobytes()
    expected = np.cumsum(deltas.astype(np.int64))
    assert np.array_equal(quenta.dec_cbf(stream), expected)
    assert np.array_equal(quenta.dec_cbf32(stream), expected.astype(np.int32))
    assert np.array_equal(quenta.dec_cbf(stream=stream, size=17.9), expected[:17])


@pytest.mark.parametrize("decode, dtype", [(quenta.dec_cbf, np.int64), (quenta.dec_cbf32, np.int32)])
@pytest.mark.parametrize("stream, size, values", [
    (b"\x01", 4096, [1]),                  # far fewer values than asked for
    (b"\x01\x02", 1000, [1, 3]),
    (b"", 50, []),
    (b"\x80\x80\x00\x01", None, [128, 129]),  # size left out: one slot per byte
    (b"\x01\x02\x03", 3, [1, 3, 6]),        # exactly as many as asked for
])
def test_result_holds_only_the_values_decoded(decode, dtype, stream, size, values):
    # The unwritten tail of the output would otherwise stay reachable through .base, with
    # whatever the heap held before.
    out = decode(stream, size)
    assert out.tolist() == values and out.dtype == dtype
    assert held_bytes(out) == out.nbytes == len(values) * np.dtype(dtype).itemsize


@pytest.mark.parametrize("args, kwargs, exc, message", [
    ((bytearray(b"\x01"),), {}, TypeError,
     "Argument 'stream' has incorrect type (expected bytes, got bytearray)"),
    ((memoryview(b"\x01"),), {}, TypeError,
     "Argument 'stream' has incorrect type (expected bytes, got memoryview)"),
    ((None,), {}, TypeError, "Argument 'stream' has incorrect type (expected bytes, got NoneType)"),
    ((), {}, TypeError, "{name}() takes at least 1 positional argument (0 given)"),
    ((), {"size": 3}, TypeError, "{name}() takes at least 1 positional argument (0 given)"),
    ((b"", 1, 2), {}, TypeError, "{name}() takes at most 2 positional arguments (3 given)"),
    ((b"",), {"stream": b""}, TypeError, "{name}() got multiple values for keyword argument 'stream'"),
    ((b"",), {"sise": 1}, TypeError, "{name}() got an unexpected keyword argument 'sise'"),
    ((b"",), {"size": "3"}, TypeError, "an integer is required"),
    ((b"", 2**31), {}, OverflowError, None),
    ((b"", -2**31 - 1), {}, OverflowError, None),
    ((b"", -1), {}, ValueError, None),
])
def test_argument_errors(args, kwargs, exc, message):
    for fn, _ in DECODERS:
        with pytest.raises(exc) as excinfo:
            fn(*args, **kwargs)
        if message:
            assert str(excinfo.value) == message.format(name=fn.__name__)
        assert last_traceback_entry(excinfo) == (f"lumora.ext.quenta.{fn.__name__}", "lumora/ext/quenta.cpp")


def test_bytes_subclass_is_refused():
    class Sub(bytes):
        pass
    with pytest.raises(TypeError, match=r"expected bytes, got Sub"):
        quenta.dec_cbf(Sub(b"\x01"))


def test_integer_conversion_of_size():
    class Count:
        def __int__(self):
            return 2

    class Bad:
        def __int__(self):
            return 2.5

    assert quenta.dec_cbf(EXAMPLE, Count()).tolist() == [5, 0]
    assert quenta.dec_cbf(EXAMPLE, np.int16(3)).tolist() == [5, 0, 1000]
    with pytest.raises(TypeError, match=r"^__int__ returned non-int \(type float\)$"):
        quenta.dec_cbf(EXAMPLE, Bad())


def test_numpy_is_looked_up_at_call_time(monkeypatch):
    monkeypatch.delattr(quenta, "numpy")
    with pytest.raises(NameError, match="name 'numpy' is not defined"):
        quenta.dec_cbf(b"\x01")


def test_threads_decode_at_once():
    rng = np.random.default_rng(5)
    streams = [rng.integers(-127, 128, 200_000 + k).astype(np.int8).tobytes() for k in range(8)]
    expected = [quenta.dec_cbf32(s) for s in streams]
    results = [None] * 8

    def work(k):
        for _ in range(5):
            results[k] = quenta.dec_cbf32(streams[k]) if k % 2 else quenta.dec_cbf(streams[k])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    for got, want in zip(results, expected):
        assert np.array_equal(got, want)


@pytest.mark.parametrize("decode", [quenta.dec_cbf, quenta.dec_cbf32, quenta.dec_TY5])
def test_stream_is_read_in_place(decode):
    import tracemalloc
    stream = bytes(4_000_000)
    tracemalloc.start()
    try:
        tracemalloc.reset_peak()
        assert len(decode(stream, 4)) == 4
        peak = tracemalloc.get_traced_memory()[1]
    finally:
        tracemalloc.stop()
    # a private copy of the stream would show as a 4 MB peak
    assert peak < 100_000
