"""What the image-format modules do with whatever their module-level `numpy` hands back.

The modules call NumPy through the name `numpy` in their own dictionary, so a stand-in may
answer instead: `None`, an exporter without strides (a ctypes array), a view that is not
contiguous, an array that is not aligned. None of it may crash the interpreter or make a core
walk memory it was not given: the call raises a clear error, or works on a copy it can read.
"""
import ctypes
import weakref

import numpy as np
import pytest

from helpers import held_bytes, last_traceback_entry
from lumora.ext import quenta, zarvex
from zarvex_support.mar345_file import overflow_records

PACKED = zarvex.compress_pck(np.arange(12, dtype=np.uint16).reshape(3, 4))


class NumpyStandIn:
    """The real numpy, but for the functions given, which answer with what they return."""

    def __init__(self, **replaced):
        self.replaced = replaced

    def __getattr__(self, name):
        if name in self.replaced:
            return self.replaced[name]
        return getattr(np, name)


def returns(value):
    return lambda *args, **kwargs: value


def reversed_frombuffer(*args, **kwargs):
    return np.frombuffer(*args, **kwargs)[::-1]


def every_other_empty(n, dtype):
    return np.empty(2 * n, dtype)[::2]


def mirrored_empty(shape, dtype):
    return np.empty(shape, dtype)[:, ::-1]


CALLS = {
    "dec_cbf": (quenta, lambda: quenta.dec_cbf(b"\x01\x02")),
    "dec_cbf32": (quenta, lambda: quenta.dec_cbf32(b"\x01\x02")),
    "dec_TY5": (quenta, lambda: quenta.dec_TY5(b"\x7f\x80")),
    "comp_cbf": (quenta, lambda: quenta.comp_cbf(np.arange(4))),
    "comp_cbf32": (quenta, lambda: quenta.comp_cbf32(np.arange(4))),
    "compress_pck": (zarvex, lambda: zarvex.compress_pck(np.arange(12).reshape(3, 4))),
    "uncompress_pck": (zarvex, lambda: zarvex.uncompress_pck(PACKED, overflowPix=0)),
}


@pytest.mark.parametrize("function, replaced, answer, exc, words", [
    # None where an array was expected
    ("dec_cbf", "empty", returns(None), TypeError, "numpy.empty() returned None"),
    ("dec_cbf32", "empty", returns(None), TypeError, "numpy.empty() returned None"),
    ("dec_TY5", "zeros", returns(None), TypeError, "numpy.zeros() returned None"),
    ("comp_cbf", "zeros", returns(None), TypeError, "numpy.zeros() returned None"),
    ("comp_cbf32", "zeros", returns(None), TypeError, "numpy.zeros() returned None"),
    ("comp_cbf", "ascontiguousarray", returns(None), TypeError, "numpy.ascontiguousarray() returned None"),
    ("comp_cbf32", "ascontiguousarray", returns(None), TypeError, "numpy.ascontiguousarray() returned None"),
    ("compress_pck", "ascontiguousarray", returns(None), TypeError, "numpy.ascontiguousarray() returned None"),
    ("uncompress_pck", "empty", returns(None), TypeError, "numpy.empty() returned None"),
    ("uncompress_pck", "frombuffer", returns(None), TypeError, "numpy.frombuffer() returned None"),
    # exporters that give no strides
    ("comp_cbf", "ascontiguousarray", returns((ctypes.c_int64 * 4)()), ValueError, "gives no strides"),
    ("comp_cbf32", "zeros", returns((ctypes.c_int8 * 28)()), ValueError, "gives no strides"),
    ("compress_pck", "ascontiguousarray", returns((ctypes.c_uint16 * 12)()), ValueError, "gives no strides"),
    # views that are not contiguous
    ("dec_cbf", "empty", every_other_empty, ValueError, "C-contiguous array of at least 2 elements"),
    ("dec_TY5", "zeros", lambda n, dtype: np.zeros(2 * n, dtype)[::-2], ValueError,
     "C-contiguous array of at least 2 elements"),
    ("uncompress_pck", "empty", mirrored_empty, ValueError, "C-contiguous array of at least 12 elements"),
    ("uncompress_pck", "frombuffer", reversed_frombuffer, ValueError, "numpy.frombuffer()"),
    ("compress_pck", "ascontiguousarray", lambda a, dtype: np.asarray(a, dtype)[::-1], ValueError,
     "numpy.ascontiguousarray()"),
    # too small
    ("dec_cbf32", "empty", lambda n, dtype: np.empty(n - 1, dtype), ValueError,
     "C-contiguous array of at least 2 elements"),
    ("compress_pck", "ascontiguousarray", lambda a, dtype: np.asarray(a, dtype)[:5], ValueError,
     "at least 12 elements"),
    # read-only where the decoder writes: an image over an immutable bytes object
    ("uncompress_pck", "empty",
     lambda shape, dtype: np.frombuffer(bytes(4 * shape[0] * shape[1]), dtype).reshape(shape),
     ValueError, "read-only"),
    ("dec_cbf", "empty", lambda n, dtype: np.frombuffer(bytes(8 * n), dtype), ValueError,
     "read-only"),
])
def test_unusable_answers_give_a_clear_error(monkeypatch, function, replaced, answer, exc, words):
    module, call = CALLS[function]
    monkeypatch.setattr(module, "numpy", NumpyStandIn(**{replaced: answer}))
    with pytest.raises(exc) as excinfo:
        call()
    assert words in str(excinfo.value)
    assert last_traceback_entry(excinfo)[0] == f"{module.__name__}.{function}"


def test_unaligned_output_arrays_are_refused(monkeypatch):
    def unaligned_empty(n, dtype):
        return np.frombuffer(bytearray(n * np.dtype(dtype).itemsize + 1), dtype, n, offset=1)
    monkeypatch.setattr(quenta, "numpy", NumpyStandIn(empty=unaligned_empty))
    with pytest.raises((ValueError, BufferError)):
        quenta.dec_cbf(b"\x01\x02")


@pytest.mark.parametrize("encode, decode, dtype", [(quenta.comp_cbf, quenta.dec_cbf, np.int64),
                                                   (quenta.comp_cbf32, quenta.dec_cbf32, np.int32)])
@pytest.mark.parametrize("n", [1, 5, 40, 1001])
def test_unaligned_input_is_encoded_like_its_aligned_copy(encode, decode, dtype, n):
    values = np.random.default_rng(n).integers(-300, 300, n).astype(dtype)
    storage = bytearray(values.nbytes + 1)
    unaligned = np.frombuffer(storage, dtype=dtype, offset=1)
    unaligned[:] = values
    assert not unaligned.flags.aligned
    # numpy.ascontiguousarray hands an unaligned contiguous array back unchanged
    assert np.ascontiguousarray(unaligned, dtype=dtype) is unaligned
    stream = encode(unaligned)
    assert stream.tobytes() == encode(values).tobytes()
    assert np.array_equal(decode(stream.tobytes()), values)



@pytest.mark.parametrize("columns, rows", [(2, -1), (-1, 2), (-1, -1), (0, -1), (-2147483648, -1)])
def test_negative_dimensions_are_refused_before_the_image_is_made(monkeypatch, columns, rows):
    # A 1 x 1 array passes a check on a signed product of the dimensions, while the overflow
    # step bounds addresses by the unsigned one: pixels 1 and 2 would be written past it.
    made = []

    def one_pixel_empty(shape, dtype):
        made.append(shape)
        return np.zeros((1, 1), dtype)
    monkeypatch.setattr(zarvex, "numpy", NumpyStandIn(empty=one_pixel_empty))
    raw = overflow_records([(1, 7), (2, 9)]) + PACKED
    stream_start = raw.index(b"CCP4") + 35  # the line feed after the header line
    with pytest.raises(ValueError, match="negative dimensions are not allowed") as excinfo:
        zarvex.uncompress_pck(raw, columns, rows, 2, 1, stream_start)
    assert made == []
    assert last_traceback_entry(excinfo)[0] == "lumora.ext.zarvex.uncompress_pck"


SHORT_RESULTS = {
    "dec_cbf": (quenta, "empty", lambda: quenta.dec_cbf(b"\x01\x02", 64), [1, 3]),
    "dec_cbf32": (quenta, "empty", lambda: quenta.dec_cbf32(b"\x01\x02", 64), [1, 3]),
    "comp_cbf": (quenta, "zeros", lambda: quenta.comp_cbf(np.arange(4)), [0, 1, 1, 1]),
    "comp_cbf32": (quenta, "zeros", lambda: quenta.comp_cbf32(np.arange(4)), [0, 1, 1, 1]),
}


@pytest.mark.parametrize("function", SHORT_RESULTS)
@pytest.mark.parametrize("held_by", ["stand-in keeps the array", "array is a view",
                                     "stand-in keeps a weak reference"])
def test_a_result_shorter_than_its_array_never_takes_memory_from_others(monkeypatch, function,
                                                                         held_by):
    # Giving back the tail in place is only safe when the call holds the array's one reference
    # and the array owns its memory; anything else gets the result as a copy (NumPy refuses to
    # resize an array with a weak reference).
    module, factory, call, values = SHORT_RESULTS[function]
    made = []

    def making(n, dtype):
        array = getattr(np, factory)(n + 8, dtype)[:n] if held_by == "array is a view" else \
            getattr(np, factory)(n, dtype)
        made.append(weakref.ref(array) if held_by == "stand-in keeps a weak reference" else array)
        return array
    monkeypatch.setattr(module, "numpy", NumpyStandIn(**{factory: making}))
    out = call()
    assert out.tolist() == values
    assert held_bytes(out) == out.nbytes
    made_array, = made
    if held_by == "stand-in keeps a weak reference":
        made_array = made_array()
        if made_array is None:
            return
    assert made_array.size > out.size  # the stand-in's array is left as it was made
    assert not np.shares_memory(out, made_array)
