"""lumora.ext.quenta: the byte-offset encoders comp_cbf and comp_cbf32."""
import numpy as np
import pytest
from hypothesis import given, seed, settings
from hypothesis import strategies as st
from hypothesis.extra import numpy as hnp

from helpers import held_bytes, last_traceback_entry
from lumora.ext import quenta

ENCODERS = [(quenta.comp_cbf, quenta.dec_cbf, np.int64, 15),
            (quenta.comp_cbf32, quenta.dec_cbf32, np.int32, 7)]
I32_MIN, I32_MAX = -2**31, 2**31 - 1


def stream_of(result):
    return result.tobytes()


# difference -> bytes written by comp_cbf
DIFFERENCE_TABLE = [
    (127, "7F"),
    (-127, "81"),
    (128, "80 80 00"),
    (-128, "80 80 FF"),
    (32767, "80 FF 7F"),
    (-32767, "80 01 80"),
    (32768, "80 00 80 00 80 00 00"),
    (-32768, "80 00 80 00 80 FF FF"),
    (I32_MAX, "80 00 80 FF FF FF 7F"),
    (-I32_MAX, "80 00 80 01 00 00 80"),
    (2**31, "80 00 80 00 00 00 80 00 00 00 80 00 00 00 00"),
    (I32_MIN, "80 00 80 00 00 00 80 00 00 00 80 FF FF FF FF"),
    (-2**63, "80 00 80 00 00 00 80 00 00 00 00 00 00 00 80"),
]


@pytest.mark.parametrize("difference, hex_bytes", DIFFERENCE_TABLE)
def test_difference_table(difference, hex_bytes):
    out = quenta.comp_cbf(np.array([difference], dtype=np.int64))
    assert stream_of(out) == bytes.fromhex(hex_bytes)
    assert quenta.dec_cbf(stream_of(out)).tolist() == [difference]
    if I32_MIN < difference <= I32_MAX:  # comp_cbf32 writes the same forms up to 32 bits
        assert stream_of(quenta.comp_cbf32(np.array([difference], dtype=np.int32))) == bytes.fromhex(hex_bytes)


@pytest.mark.parametrize("data, hex64, hex32", [
    ([5, 0, 1000, 101000], "05 FB 80 E8 03 80 00 80 A0 86 01 00", None),
    ([[1, 2], [3, 4]], "01 01 01 01", None),
    (np.array([1.7, -2.2]), "01 FD", None),
    ([I32_MAX, I32_MIN],
     "80 00 80 FF FF FF 7F 80 00 80 00 00 00 80 01 00 00 00 FF FF FF FF",  # difference -4294967295
     "80 00 80 FF FF FF 7F 01"),  # the 32-bit difference wraps to 1
    ([0, I32_MIN], "00 80 00 80 00 00 00 80 00 00 00 80 FF FF FF FF", "00 80 00 80 00 00 00 80"),
    ([I32_MIN, I32_MAX], None, "80 00 80 00 00 00 80 FF"),  # -2147483648, then -1 wrapped
])
def test_examples(data, hex64, hex32):
    data = np.asarray(data)
    for (encode, decode, dtype, _), hex_bytes in zip(ENCODERS, (hex64, hex32 or hex64)):
        if hex_bytes is None:
            continue
        out = encode(data)
        assert stream_of(out) == bytes.fromhex(hex_bytes)
        assert decode(stream_of(out)).tolist() == data.ravel().astype(dtype).tolist()


def test_32bit_stream_of_the_most_negative_difference_reads_otherwise_with_dec_cbf():
    stream = stream_of(quenta.comp_cbf32(np.array([0, I32_MIN], dtype=np.int32)))
    assert quenta.dec_cbf32(stream).tolist() == [0, I32_MIN]
    assert quenta.dec_cbf(stream).tolist() == [0]  # the 15-byte escape, cut off by the end


@pytest.mark.parametrize("encode, decode, dtype, per_value", ENCODERS)
@pytest.mark.parametrize("data", [np.arange(12, dtype=np.int16).reshape(3, 4) * 100,
                                  np.arange(1 << 16) % 7, np.zeros(1)])
def test_result_holds_only_the_stream(encode, decode, dtype, per_value, data):
    # The worst-case work buffer (per_value bytes a value) is not kept alive behind the stream.
    out = encode(data)
    assert out.dtype == np.int8 and out.ndim == 1 and out.flags.c_contiguous
    assert held_bytes(out) == out.nbytes < per_value * data.size
    assert np.array_equal(decode(stream_of(out)), data.ravel())


@pytest.mark.parametrize("encode, decode, dtype, per_value", ENCODERS)
def test_empty_array_gives_empty_int8(encode, decode, dtype, per_value):
    for empty in (np.array([], dtype=np.int32), np.zeros((0, 5)), np.zeros((3, 0), np.uint8)):
        out = encode(empty)
        assert out.dtype == np.int8 and out.shape == (0,)


def test_32bit_streams_read_alike_when_nothing_wraps():
    rng = np.random.default_rng(11)
    data = rng.integers(-2**30, 2**30, 5000, dtype=np.int32)
    data[::7] = rng.integers(-100, 100, len(data[::7]))
    assert stream_of(quenta.comp_cbf32(data)) == stream_of(quenta.comp_cbf(data))


def test_32bit_wrapping_differences_round_trip():
    rng = np.random.default_rng(12)
    data = rng.choice(np.array([I32_MIN, I32_MAX, -1, 0, 1, I32_MIN + 1], dtype=np.int32), 4000)
    stream = stream_of(quenta.comp_cbf32(data))
    assert np.array_equal(quenta.dec_cbf32(stream), data)
    assert len(stream) <= 7 * len(data)


def test_large_random_round_trip_through_all_forms():
    rng = np.random.default_rng(13)
    n = 200_003
    scale = rng.choice(np.array([100, 30_000, 2**31, 2**62]), n, p=[0.7, 0.1, 0.1, 0.1])
    data = np.cumsum(rng.integers(-scale, scale), dtype=np.int64)
    for encode, decode, dtype, _ in ENCODERS:
        converted = data.astype(dtype)
        assert np.array_equal(decode(stream_of(encode(data))), converted)


INTEGER_DTYPES = hnp.integer_dtypes(endianness="?") | hnp.unsigned_integer_dtypes(endianness="?")


@st.composite
def arrays_in_any_layout(draw):
    """Arrays of every integer and float dtype, in either byte order, and many shapes, some
    seen through strided, transposed or reversed views, with values that fit the target type."""
    kind = draw(st.sampled_from(["int", "float"]))
    shape = draw(hnp.array_shapes(min_dims=0, max_dims=4, min_side=0, max_side=9))
    if kind == "int":
        array = draw(hnp.arrays(draw(INTEGER_DTYPES), shape))
    else:
        dtype = draw(hnp.floating_dtypes(endianness="?"))
        bound = min(float(np.finfo(dtype).max), 2.0**31 - 256)
        array = draw(hnp.arrays(dtype, shape, elements=st.floats(-bound, bound, width=dtype.itemsize * 8)))
    layout = draw(st.sampled_from(["as is", "transposed", "every other", "reversed"]))
    if layout == "transposed":
        array = array.T
    elif layout == "every other" and array.ndim:
        array = array[..., ::2]
    elif layout == "reversed" and array.ndim:
        array = array[::-1]
    return array


@seed(20240607)
@settings(max_examples=300, deadline=None)
@given(arrays_in_any_layout())
def test_round_trip_any_dtype_and_shape(array):
    for encode, decode, dtype, _ in ENCODERS:
        expected = array.ravel().astype(dtype)
        stream = stream_of(encode(array))
        assert np.array_equal(decode(stream), expected)
        assert np.array_equal(decode(stream, expected.size), expected)


def test_read_only_input_is_encoded_like_its_writable_copy(tmp_path):
    data = (np.arange(-500, 500, dtype=np.int32).reshape(20, 50) ** 3) // 7
    read_only64 = data.astype(np.int64)
    read_only64.flags.writeable = False
    path = tmp_path / "image.bin"
    data.tofile(path)
    mapped32 = np.memmap(path, dtype=np.int32, mode="r", shape=data.shape)
    for encode, source in ((quenta.comp_cbf, read_only64), (quenta.comp_cbf32, mapped32)):
        dtype = np.int64 if encode is quenta.comp_cbf else np.int32
        # the conversion hands back the read-only memory itself, so the encoder reads it there
        converted = np.ascontiguousarray(source.ravel(), dtype=dtype)
        assert not converted.flags.writeable and np.shares_memory(converted, source)
        assert stream_of(encode(source)) == stream_of(encode(np.array(source)))
    del mapped32


@pytest.mark.parametrize("data, exc, message", [
    (None, TypeError, "Argument 'data' must not be None"),
    ([1, 2, 3], AttributeError, "'list' object has no attribute 'ravel'"),
    (np.array(["abc"]), ValueError, None),
])
@pytest.mark.parametrize("encode", [quenta.comp_cbf, quenta.comp_cbf32])
def test_errors_carry_one_traceback_entry(encode, data, exc, message):
    with pytest.raises(exc) as excinfo:
        encode(data)
    if message:
        assert str(excinfo.value) == message
    assert last_traceback_entry(excinfo) == (f"lumora.ext.quenta.{encode.__name__}", "lumora/ext/quenta.cpp")


@pytest.mark.parametrize("encode", [quenta.comp_cbf, quenta.comp_cbf32])
def test_one_positional_argument_only(encode):
    with pytest.raises(TypeError):
        encode(data=np.zeros(3))
    with pytest.raises(TypeError):
        encode(np.zeros(3), np.zeros(3))
    with pytest.raises(TypeError):
        encode()


class RecordingNumpy:
    """Stands in for the module's `numpy`: forwards everything and records `zeros` calls."""

    def __init__(self):
        self.zeros_calls = []

    def __getattr__(self, name):
        return getattr(np, name)

    def zeros(self, *args, **kwargs):
        self.zeros_calls.append(args)
        return np.zeros(*args, **kwargs)


@pytest.mark.parametrize("encode, limit, dtype", [
    (quenta.comp_cbf, 143_165_576, np.int64),    # 15 * n must fit in 32 bits
    (quenta.comp_cbf32, 306_783_378, np.int32),  # 7 * n must fit in 32 bits
])
def test_too_many_elements_are_refused_before_the_work_buffer(monkeypatch, encode, limit, dtype):
    recording = RecordingNumpy()
    monkeypatch.setattr(quenta, "numpy", recording)
    small = np.arange(10, dtype=dtype)
    assert np.array_equal(quenta.dec_cbf(stream_of(encode(small))), small)
    assert recording.zeros_calls == [(small.size * (15 if dtype is np.int64 else 7),)]
    # numpy.zeros only reserves the pages: nothing of the big input is ever touched
    too_big = np.zeros(limit + 1, dtype=dtype)
    with pytest.raises(OverflowError) as excinfo:
        encode(too_big)
    assert str(excinfo.value).startswith(f"{limit + 1} elements need a work buffer of ")
    assert last_traceback_entry(excinfo)[0] == f"lumora.ext.quenta.{encode.__name__}"
    assert len(recording.zeros_calls) == 1


def test_numpy_is_looked_up_at_call_time(monkeypatch):
    monkeypatch.delattr(quenta, "numpy")
    with pytest.raises(NameError, match="name 'numpy' is not defined"):
        quenta.comp_cbf(np.zeros(3))
