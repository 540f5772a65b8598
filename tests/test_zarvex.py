"""lumora.ext.zarvex: the mar345 pack codec (uncompress_pck, compress_pck)."""
import errno
import os
import pathlib
import subprocess
import sys
import tempfile
import threading
import traceback

import numpy as np
import pytest

from lumora.ext import zarvex
from zarvex_support.mar345_file import mar345_bytes, overflow_records, split_overflow
from zarvex_support.pck_v2 import BitWriter, pack_v2

HEADER_4x3 = b"\nCCP4 packed image, X: 0004, Y: 0003\n"
WORKED_IMAGE = np.array([[100, 103, 107, 102], [105, 105, 106, 101], [65535, 0, 9, 40000]])
WORKED_STREAM = bytes.fromhex("29 D9 80 42 3B 91 08 A7 98 B1 E8 2E AC C0 09")
# Packs to a stream whose first byte is 0x0B, a whitespace byte.
WHITESPACE_IMAGE = np.array([[0, 3, 7, 2], [5, 5, 6, 1], [65535, 0, 9, 40000]])


def decode(raw, **kwargs):
    kwargs.setdefault("overflowPix", 0)
    return zarvex.uncompress_pck(raw, **kwargs)


def random_image(rng, shape, spread):
    """Smooth-ish 16-bit images (a random walk) or, with spread None, uniform noise."""
    if spread is None:
        return rng.integers(0, 65536, size=shape)
    steps = rng.integers(-spread, spread + 1, size=shape)
    return (np.cumsum(steps.ravel()) + 30000).reshape(shape) % 65536


# -- module contents -----------------------------------------------------------------------

def test_module_contents():
    assert zarvex.__name__ == "lumora.ext.zarvex"
    assert "pack" in zarvex.__doc__
    assert len(zarvex.__authors__) == 2 and all(isinstance(a, str) for a in zarvex.__authors__)
    assert zarvex.__date__ == "04/11/2015"
    for name in ("__contact__", "__license__", "__copyright__"):
        assert isinstance(getattr(zarvex, name), str)
    assert zarvex.numpy is np and zarvex.os is os and zarvex.tempfile is tempfile
    assert zarvex.__test__ == {}
    names = list(vars(zarvex))
    assert names.index("compress_pck") < names.index("uncompress_pck")
    for function in (zarvex.compress_pck, zarvex.uncompress_pck):
        assert function.__module__ == "lumora.ext.zarvex"


def test_docstrings():
    assert zarvex.compress_pck.__doc__ == (
        "\n    @param inputArray: numpy array as input\n    @param filename: file to write data to\n    ")
    assert zarvex.uncompress_pck.__doc__ == (
        "\n    Unpack a mar345 compressed image\n\n"
        "    @param raw: input string (bytes in python3)\n"
        "    @param dim1,dim2: optional parameters size\n"
        "    @param overflowPix: optional parameters: number of overflowed pixels\n"
        "    @param version: PCK version 1 or 2\n"
        "    @param normal_start: position of the normal value section (can be auto-guessed)\n"
        "    @param swap_needed: set to True when reading data from a foreign endianness"
        " (little on big or big on little)\n"
        "    @return : ndarray of 2D with the right size\n    ")


# -- exact bytes -----------------------------------------------------------------------------

def test_worked_example_both_ways():
    packed = zarvex.compress_pck(WORKED_IMAGE)
    assert packed == HEADER_4x3 + WORKED_STREAM
    image = decode(packed)
    assert image.dtype == np.uint32 and image.shape == (3, 4) and image.flags.c_contiguous
    np.testing.assert_array_equal(image, WORKED_IMAGE)


@pytest.mark.parametrize("shape, size, start", [((128, 128), 102, "C7711CC7"), ((3, 5), 4, "83000000")])
def test_all_zero_images(shape, size, start):
    packed = zarvex.compress_pck(np.zeros(shape, dtype=np.uint16))
    stream = packed[37:]
    assert len(stream) == size and stream.startswith(bytes.fromhex(start))
    np.testing.assert_array_equal(decode(packed), np.zeros(shape))


@pytest.mark.parametrize("shape, header", [((0, 5), b"\nCCP4 packed image, X: 0005, Y: 0000\n"),
                                            ((5, 0), b"\nCCP4 packed image, X: 0000, Y: 0005\n")])
def test_empty_images_give_the_header_line_only(shape, header):
    packed = zarvex.compress_pck(np.zeros(shape))
    assert packed == header
    assert decode(packed).shape == shape


def test_elements_are_taken_modulo_65536():
    assert zarvex.compress_pck(np.array([[70000, -1]])) == zarvex.compress_pck(np.array([[4464, 65535]]))


def test_fortran_order_packs_like_c_order():
    image = random_image(np.random.default_rng(1), (17, 23), 50)
    assert zarvex.compress_pck(np.asfortranarray(image)) == zarvex.compress_pck(np.ascontiguousarray(image))


# -- round trips -----------------------------------------------------------------------------

@pytest.mark.parametrize("shape", [(1, 1), (1, 2), (2, 2), (3, 5), (1, 300), (64, 2), (128, 129),
                                   (2, 9999), (100, 200), (37, 451)])
@pytest.mark.parametrize("spread", [0, 3, 100, 3000, None])
def test_round_trip(shape, spread):
    image = random_image(np.random.default_rng(shape[0] * 1000 + shape[1]), shape, spread)
    np.testing.assert_array_equal(decode(zarvex.compress_pck(image)), image)


def test_stream_beginning_with_a_whitespace_byte_decodes():
    packed = zarvex.compress_pck(WHITESPACE_IMAGE)
    assert packed[37] == 0x0B
    np.testing.assert_array_equal(decode(packed), WHITESPACE_IMAGE)


@pytest.mark.parametrize("line_end", [b"\r\n", b"  \r\n", b"\t\n"])
def test_header_line_ends_are_skipped(line_end):
    packed = zarvex.compress_pck(WORKED_IMAGE)
    np.testing.assert_array_equal(decode(packed[:36] + line_end + packed[37:]), WORKED_IMAGE)


def test_one_pixel_wide_images_decode_without_error():
    image = np.array([[5], [9], [300], [2]])
    decoded = decode(zarvex.compress_pck(image))
    assert decoded.shape == (4, 1)
    np.testing.assert_array_equal(decoded[:2], image[:2])  # pixels 0 and 1 use the left rule


# -- version 2 -------------------------------------------------------------------------------

@pytest.mark.parametrize("shape, count_code", [((5, 7), 0), ((40, 33), 3), ((9, 300), 6), ((30, 30), 9)])
def test_version2_round_trip(shape, count_code):
    image = random_image(np.random.default_rng(7), shape, 40)
    image[: shape[0] // 2] = 12  # flat rows give zero chunks, written with width codes 0 and 15
    packed = pack_v2(image, count_code)
    np.testing.assert_array_equal(decode(packed), image)


def test_version2_uses_width_code_15_for_zero_chunks():
    stream = BitWriter()
    stream.header(0, 5)
    stream.put(77, 8)
    stream.header(2, 15)  # four zero differences, no bits
    stream.header(0, 13)
    stream.put(3, 16)
    raw = b"\nCCP4 packed image V2, X: 0003, Y: 0002\n" + stream.getvalue()
    np.testing.assert_array_equal(decode(raw), [[77, 77, 77], [77, 77, 80]])


@pytest.mark.parametrize("key, expected", [(b"CCP4 packed image, X: ", 0), (b"CCP4 packed image V2, X: ", 65535)])
def test_negative_sum_rounds_by_version(key, expected):
    # 2 x 2: pixels 0 to 2 are 65535 (s = -1), pixel 3 has d = 0, so S = -2.
    version = 2 if b"V2" in key else 1
    stream = BitWriter()
    stream.header(0, 1, version)
    stream.put(-1, 4)
    stream.header(1, 0, version)
    stream.header(0, 0, version)
    raw = b"\n" + key + b"0002, Y: 0002\n" + stream.getvalue()
    np.testing.assert_array_equal(decode(raw), [[65535, 65535], [65535, expected]])


def test_both_keys_decode_as_version2():
    image = random_image(np.random.default_rng(3), (6, 6), 20)
    raw = b"CCP4 packed image, X: 0006, Y: 0006 (an old note)\n" + pack_v2(image)
    np.testing.assert_array_equal(decode(raw), image)


# -- layout arguments --------------------------------------------------------------------------

def test_explicit_layout_is_used_as_given():
    packed = zarvex.compress_pck(WORKED_IMAGE)
    lying = packed.replace(b"X: 0004, Y: 0003", b"X: 0009, Y: 0009")
    image = decode(lying, dim1=4, dim2=3, version=1, normal_start=36)
    np.testing.assert_array_equal(image, WORKED_IMAGE)
    automatic = decode(lying)  # 9 x 9 from the header line: the stream ends after 12 pixels
    assert automatic.shape == (9, 9)
    assert not automatic.ravel()[20:].any()


@pytest.mark.parametrize("missing", ["dim1", "dim2", "version", "normal_start"])
def test_layout_missing_one_argument_is_read_from_the_header(missing):
    arguments = dict(dim1=2, dim2=2, version=2, normal_start=0)
    del arguments[missing]
    image = decode(zarvex.compress_pck(WORKED_IMAGE), **arguments)
    np.testing.assert_array_equal(image, WORKED_IMAGE)


def test_version_3_leads_to_the_automatic_layout():
    image = decode(zarvex.compress_pck(WORKED_IMAGE), dim1=2, dim2=2, version=3, normal_start=0)
    np.testing.assert_array_equal(image, WORKED_IMAGE)


def test_version_neither_1_nor_2_after_conversion():
    class Sly(int):
        def __ne__(self, other):
            return False

    with pytest.raises(RuntimeError, match=r"^Cannot determine the compression scheme for PCK compression "
                                           r"\(either version 1 or 2\)$"):
        decode(zarvex.compress_pck(WORKED_IMAGE), dim1=4, dim2=3, version=Sly(3), normal_start=36)


# -- overflow records --------------------------------------------------------------------------

def mar345_image(rng, shape=(30, 40), count=10):
    image = random_image(rng, shape, 30).astype(np.int64)
    spots = rng.choice(image.size, size=count, replace=False)
    image.ravel()[spots] = rng.integers(65536, 4_000_000, size=count)
    return image


def test_overflow_records_restore_the_full_values():
    image = mar345_image(np.random.default_rng(11))
    stream_image, pairs = split_overflow(image)
    raw = mar345_bytes(zarvex.compress_pck(stream_image), pairs)
    np.testing.assert_array_equal(zarvex.uncompress_pck(raw), image)


def test_overflow_addresses_count_from_zero():
    image = np.full((3, 4), 7)
    raw = mar345_bytes(zarvex.compress_pck(image), [(0, 70000), (11, 80000), (5, -1)])
    expected = image.copy()
    expected.ravel()[[0, 11, 5]] = [70000, 80000, 4294967295]
    np.testing.assert_array_equal(zarvex.uncompress_pck(raw), expected)


REAL_MAR345 = pathlib.Path(__file__).parent / "data" / "mar345" / "a.mar1200"


def test_real_file_overflow_values_land_on_its_saturated_pixels():
    # The maker's example image (provenance in the README beside it): HIGH 24, three records
    # right before the line feed in front of the header line.
    raw = REAL_MAR345.read_bytes()
    stream_values = zarvex.uncompress_pck(raw, overflowPix=0).ravel()
    decoded = zarvex.uncompress_pck(raw).ravel()
    line_feed = raw.index(b"\nCCP4 packed image, X: 1200, Y: 1200")
    pairs = np.frombuffer(raw[line_feed - 3 * 64:line_feed], dtype="<i4").reshape(-1, 2)
    addresses, values = pairs[:24, 0], pairs[:24, 1]
    assert not pairs[24:].any()  # the filler of the last record
    assert sorted(addresses) == list(np.flatnonzero(stream_values == 65535))
    assert list(decoded[addresses]) == list(values)
    changed = np.flatnonzero(decoded != stream_values)
    assert sorted(changed) == sorted(addresses)


def test_empty_and_out_of_range_pairs_are_ignored():
    image = np.full((3, 4), 7)
    raw = mar345_bytes(zarvex.compress_pck(image), [(12, 5), (-1, 5), (0, 0), (3, 65536)], high_count=4)
    expected = image.copy()
    expected[0, 3] = 65536
    np.testing.assert_array_equal(zarvex.uncompress_pck(raw), expected)


def test_more_valid_entries_than_expected_keeps_the_last(capsys):
    image = np.full((4, 5), 1)
    pairs = [(k, 100000 + k) for k in range(12)]
    raw = mar345_bytes(zarvex.compress_pck(image), pairs, high_count=10)
    decoded = zarvex.uncompress_pck(raw)
    assert capsys.readouterr().out == (
        "Found 12 High values, expected only 10. Taking the last ones (mar555 compatibility)\n")
    expected = image.copy()
    expected.ravel()[2:12] = [100000 + k for k in range(2, 12)]
    np.testing.assert_array_equal(decoded, expected)


def test_swapped_records():
    image = np.full((3, 4), 9)
    foreign = ">" if sys.byteorder == "little" else "<"
    raw = mar345_bytes(zarvex.compress_pck(image), [(5, 65536)], byteorder=foreign)
    assert overflow_records([(5, 65536)], ">")[:8] == bytes.fromhex("00000005 00010000")
    decoded = zarvex.uncompress_pck(raw, swap_needed=True)
    assert decoded.ravel()[5] == 65536
    assert decoded.ravel()[4] == 9 and decoded.ravel()[6] == 9


def test_overflow_count_argument_overrides_the_high_line():
    image = np.full((3, 4), 9)
    raw = mar345_bytes(zarvex.compress_pck(image), [(1, 70000), (2, 80000)], high_count=0)
    assert zarvex.uncompress_pck(raw).ravel()[1] == 9
    assert list(zarvex.uncompress_pck(raw, overflowPix=2).ravel()[1:3]) == [70000, 80000]


def test_high_line_without_a_number(capsys):
    raw = mar345_bytes(zarvex.compress_pck(WORKED_IMAGE), [], high_line=b"HIGH  ")
    np.testing.assert_array_equal(zarvex.uncompress_pck(raw), WORKED_IMAGE)
    assert capsys.readouterr().out == "Error while looking for overflowed pixels in line HIGH\n"


def test_high_line_with_no_integer():
    raw = mar345_bytes(zarvex.compress_pck(WORKED_IMAGE), [], high_line=b"HIGH many")
    with pytest.raises(ValueError, match="invalid literal for int"):
        zarvex.uncompress_pck(raw)


def test_overflow_records_before_the_start_of_raw():
    raw = zarvex.compress_pck(WORKED_IMAGE)
    with pytest.raises(ValueError, match="overflow"):
        zarvex.uncompress_pck(raw, overflowPix=3)


def test_record_block_not_a_multiple_of_4():
    raw = zarvex.compress_pck(WORKED_IMAGE)
    with pytest.raises(ValueError, match="buffer size must be a multiple of element size"):
        zarvex.uncompress_pck(raw * 2, dim1=4, dim2=3, version=1, normal_start=len(raw) * 2 + 47,
                              overflowPix=1)


# -- messages --------------------------------------------------------------------------------------

class BytesSubclass(bytes):
    pass


@pytest.mark.parametrize("raw, type_name", [(bytearray(b"x"), "bytearray"), (BytesSubclass(b"x"), "BytesSubclass"),
                                            (None, "NoneType"), ("text", "str")])
def test_raw_must_be_exactly_bytes(raw, type_name):
    with pytest.raises(TypeError, match=rf"^Argument 'raw' has incorrect type \(expected bytes, got {type_name}\)$"):
        zarvex.uncompress_pck(raw)


@pytest.mark.parametrize("args, kwargs, message", [
    ((), {}, r"uncompress_pck\(\) takes at least 1 positional argument \(0 given\)"),
    ((b"",) * 8, {}, r"uncompress_pck\(\) takes at most 7 positional arguments \(8 given\)"),
    ((b"",), {"raw": b""}, r"uncompress_pck\(\) got multiple values for keyword argument 'raw'"),
    ((b"",), {"dim3": 1}, r"uncompress_pck\(\) got an unexpected keyword argument 'dim3'"),
])
def test_argument_errors(args, kwargs, message):
    with pytest.raises(TypeError, match="^" + message + "$"):
        zarvex.uncompress_pck(*args, **kwargs)


@pytest.mark.parametrize("raw, error", [(b"no header here", "subsection not found"),
                                        (b"\nCCP4 packed image, X: 00x4, Y: 0003\n", "invalid literal for int")])
def test_header_errors(raw, error):
    with pytest.raises(ValueError, match=error):
        decode(raw)


def test_sizes_beyond_32_bits_are_refused():
    with pytest.raises(OverflowError):
        decode(zarvex.compress_pck(WORKED_IMAGE), dim1=2**31, dim2=3, version=1, normal_start=36)


def test_negative_sizes_fail_in_numpy():
    with pytest.raises(ValueError, match="negative dimensions are not allowed"):
        decode(zarvex.compress_pck(WORKED_IMAGE), dim1=-4, dim2=3, version=1, normal_start=36)


def test_failure_adds_one_traceback_entry():
    with pytest.raises(ValueError) as caught:
        zarvex.uncompress_pck(b"nothing")
    last = traceback.extract_tb(caught.value.__traceback__)[-1]
    assert last.name == "lumora.ext.zarvex.uncompress_pck"
    assert last.filename == "lumora/ext/zarvex.cpp"


def test_compress_pck_argument_errors():
    with pytest.raises(TypeError, match=r"^Argument 'inputArray' must not be None$"):
        zarvex.compress_pck(None)
    with pytest.raises(TypeError):
        zarvex.compress_pck()
    with pytest.raises(TypeError):
        zarvex.compress_pck(inputArray=WORKED_IMAGE)
    with pytest.raises(AssertionError, match="^shape is 2D$"):
        zarvex.compress_pck(np.zeros((2, 3, 4)))
    with pytest.raises(AttributeError):
        zarvex.compress_pck([[1, 2]])
    with pytest.raises(IndexError):
        zarvex.compress_pck(type("Flat", (), {"ndim": 2, "shape": (3,)})())


def test_assertion_is_skipped_in_optimised_mode():
    code = ("import numpy, sys; from lumora.ext import zarvex; "
            "sys.stdout.buffer.write(zarvex.compress_pck(numpy.arange(24).reshape(2, 3, 4)))")
    packed = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, check=True).stdout
    assert packed == zarvex.compress_pck(np.arange(6).reshape(2, 3))


# -- the temporary file of compress_pck ------------------------------------------------------------

class RecordingTempfile:
    """Stands in for the module's tempfile: hands out paths of its own choosing."""

    def __init__(self, make_path):
        self.make_path = make_path
        self.created = []

    def mkstemp(self):
        fd, real = tempfile.mkstemp()
        path = self.make_path(real)
        self.created.append((fd, real, path))
        return fd, path


def descriptor_is_open(fd):
    try:
        os.fstat(fd)
        return True
    except OSError:
        return False


@pytest.fixture
def recording(monkeypatch):
    def install(make_path=lambda real: real):
        recorder = RecordingTempfile(make_path)
        monkeypatch.setattr(zarvex, "tempfile", recorder)
        return recorder
    return install


def test_temporary_file_is_removed_and_closed(recording):
    recorder = recording()
    assert zarvex.compress_pck(WORKED_IMAGE) == HEADER_4x3 + WORKED_STREAM
    (fd, real, path), = recorder.created
    assert not os.path.exists(path) and not descriptor_is_open(fd)


def test_packer_that_cannot_open_its_file_raises(recording, tmp_path):
    def dangling_link(real):
        if os.name == "nt":
            # Windows deletes no open file and makes links only with a privilege: a path in a
            # missing directory; the real file is removed below, once the module closed it.
            return str(tmp_path / "missing-directory" / "file.pck")
        os.unlink(real)
        link = tmp_path / "link.pck"
        link.symlink_to(tmp_path / "missing-directory" / "file.pck")
        return str(link)

    recorder = recording(dangling_link)
    with pytest.raises(FileNotFoundError) as caught:
        zarvex.compress_pck(WORKED_IMAGE)
    (fd, real, path), = recorder.created
    if os.name == "nt":
        os.unlink(real)
    # the error number is the one the packer's own C library set
    assert caught.value.errno == errno.ENOENT
    assert caught.value.strerror == f"The file {path} cannot be created!\n   ...giving up...\n"
    assert not descriptor_is_open(fd)
    # a link is not the call's file to remove
    assert os.path.lexists(path) == (os.name != "nt")


@pytest.mark.skipif(os.name == "nt", reason="Windows deletes no open file, and opening a "
                    "directory there fails with EACCES, not a directory error")
def test_packer_error_number_names_the_cause(recording, tmp_path):
    def a_directory(real):
        os.unlink(real)
        folder = tmp_path / "folder.pck"
        folder.mkdir()
        return str(folder)

    recorder = recording(a_directory)
    with pytest.raises(IsADirectoryError) as caught:
        zarvex.compress_pck(WORKED_IMAGE)
    assert caught.value.errno == errno.EISDIR
    (fd, _, _), = recorder.created
    assert not descriptor_is_open(fd)


@pytest.mark.parametrize("name", ["bild-\u00e4.pck", "\u56fe\u50cf \u00e9t\u00e9.pck", "caf\u00e9-\U0001f600.pck"])
def test_any_temporary_path_works(recording, tmp_path, name):
    def renamed(real):
        target = str(tmp_path / name)
        if os.name == "nt":
            # Windows renames no open file: a second name for it; the first one is removed
            # below.
            os.link(real, target)
            return target
        os.replace(real, target)
        return target

    recorder = recording(renamed)
    assert zarvex.compress_pck(WORKED_IMAGE) == HEADER_4x3 + WORKED_STREAM
    (fd, real, path), = recorder.created
    if os.name == "nt":
        os.unlink(real)
    assert not os.path.exists(path) and not descriptor_is_open(fd)


def a_file_beside(tmp_path):
    def make(real):
        other = tmp_path / "someone-elses.pck"
        other.write_bytes(b"keep\n")
        return str(other)
    return make


def a_link_to_the_file(tmp_path):
    def make(real):
        link = tmp_path / "link.pck"
        link.symlink_to(real)
        return str(link)
    return make


def a_link_in_place_of_the_file(tmp_path):
    # The temporary path swapped for a link to someone else's file after the descriptor was
    # opened and before the packer opens the path.
    def make(real):
        other = tmp_path / "someone-elses.pck"
        other.write_bytes(b"keep\n")
        os.unlink(real)
        os.symlink(other, real)
        return real
    return make


NEEDS_LINKS = pytest.mark.skipif(os.name == "nt", reason="links need a privilege on Windows")


@pytest.mark.parametrize("stand_in", [
    a_file_beside,
    pytest.param(a_link_to_the_file, marks=NEEDS_LINKS),
    pytest.param(a_link_in_place_of_the_file, marks=NEEDS_LINKS),
])
def test_a_path_that_is_not_the_descriptors_file_is_left_in_place(recording, tmp_path, stand_in):
    recorder = recording(stand_in(tmp_path))
    with pytest.raises(OSError, match="is not the regular file that the temporary descriptor "
                                      "refers to; it is left in place"):
        zarvex.compress_pck(WORKED_IMAGE)
    (fd, real, path), = recorder.created
    assert os.path.lexists(path) and not descriptor_is_open(fd)
    other = tmp_path / "someone-elses.pck"
    # not one byte of the pack image reaches another file
    assert not other.exists() or other.read_bytes() == b"keep\n"
    os.unlink(real)


class SwappedAfterPacking(os.PathLike):
    """A path naming the temporary file when the packer opens it, and `then` afterwards."""

    def __init__(self, first, then):
        self.first, self.then, self.calls = first, then, 0

    def __fspath__(self):
        self.calls += 1
        return self.first if self.calls == 1 else self.then


@pytest.mark.skipif(os.name == "nt", reason="links need a privilege on Windows")
def test_a_short_read_back_is_an_error(recording, tmp_path):
    # The path names a device that gives no bytes back by the time they are read: no empty
    # result, and the link to the device stays (it is nobody's temporary file).
    def to_the_null_device(real):
        link = tmp_path / "null.pck"
        link.symlink_to(os.devnull)
        return SwappedAfterPacking(real, str(link))

    recorder = recording(to_the_null_device)
    with pytest.raises(OSError) as caught:
        zarvex.compress_pck(WORKED_IMAGE)
    written = len(HEADER_4x3 + WORKED_STREAM)
    assert caught.value.errno == errno.EIO
    assert caught.value.strerror == f"read back 0 bytes of the {written} written"
    (fd, real, path), = recorder.created
    assert caught.value.filename == path
    assert os.path.islink(path) and not descriptor_is_open(fd)
    os.unlink(real)


def test_non_ascii_temporary_directory_works(monkeypatch, tmp_path):
    folder = tmp_path / "tmp-\u00e9\u4e2d"
    folder.mkdir()
    monkeypatch.setattr(tempfile, "tempdir", str(folder))
    assert zarvex.compress_pck(WORKED_IMAGE) == HEADER_4x3 + WORKED_STREAM
    assert list(folder.iterdir()) == []


def test_path_with_a_null_character_is_refused_and_cleaned_up(recording, tmp_path):
    made = []

    def with_null(real):
        made.append(real)
        return real + "\0x"

    recording(with_null)
    with pytest.raises(ValueError, match="null"):
        zarvex.compress_pck(WORKED_IMAGE)
    os.unlink(made[0])


@pytest.mark.parametrize("answer", [lambda fd, path: (fd,), lambda fd, path: (fd, path, "extra")],
                         ids=["one item", "three items"])
def test_malformed_mkstemp_result_is_left_alone(monkeypatch, answer):
    made = []

    class Malformed:
        def mkstemp(self):
            fd, path = tempfile.mkstemp()
            made.append((fd, path))
            return answer(fd, path)

    monkeypatch.setattr(zarvex, "tempfile", Malformed())
    with pytest.raises(ValueError, match="to unpack"):
        zarvex.compress_pck(WORKED_IMAGE)
    (fd, path), = made
    try:
        # nothing was unpacked, so nothing was the call's to close or remove
        assert descriptor_is_open(fd) and os.path.exists(path)
    finally:
        os.close(fd)
        os.unlink(path)


def test_too_many_pixels_are_refused_before_anything_is_written(recording):
    class Huge:
        ndim = 2
        shape = (70000, 70000)

        def astype(self, dtype):
            raise AssertionError("converted")

    recorder = recording()
    with pytest.raises(OverflowError, match="signed 32-bit"):
        zarvex.compress_pck(Huge())
    assert recorder.created == []


# -- threads ----------------------------------------------------------------------------------------

def test_threads_give_the_results_of_sequential_calls():
    rng = np.random.default_rng(21)
    images = [random_image(rng, (150 + 7 * k, 211), 200 if k % 2 else None) for k in range(8)]
    packed = [zarvex.compress_pck(image) for image in images]
    results = {}

    def work(k):
        for _ in range(5):
            results[("pack", k)] = zarvex.compress_pck(images[k])
            results[("unpack", k)] = decode(packed[k])

    threads = [threading.Thread(target=work, args=(k,)) for k in range(len(images))]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    for k, image in enumerate(images):
        assert results[("pack", k)] == packed[k]
        np.testing.assert_array_equal(results[("unpack", k)], image)
