"""Write a mar345 image file and read it back: compress_pck packs the 16-bit pixels, the
pixels above 65535 go into the file's overflow records, and uncompress_pck restores them all.

The file, in order: 16 int32 words (byte-order word 1234, the size, the number of overflow
pixels), text lines padded to 4096 bytes with the "HIGH" line and "END OF HEADER", the
overflow records (8 pairs of int32 pixel address counted from 0 and full value per 64 bytes,
the last record filled up with empty pairs), then the pack image that compress_pck returns.

    python examples/mar345_file.py [FILE.mar1200] [--force]   (default: a file in a temporary
                                                    directory; an existing FILE only with --force)
"""
import pathlib
import sys
import tempfile

import numpy as np

from lumora.ext import zarvex
from output_file import output_path

HEADER_BYTES = 4096
BYTE_ORDER_WORD = 1234


def write_mar345(path, image: np.ndarray, byteorder: str = "=") -> int:
    """Writes a square uint32 `image` as a mar345 file, its binary words in `byteorder` ("=" native,
    "S" swapped, as the writing machine had it); returns the number of overflow pixels."""
    words_type = np.dtype(np.int32).newbyteorder(byteorder)
    size = image.shape[0]
    flat = image.ravel()
    addresses = np.flatnonzero(flat > 65535)
    pairs = np.zeros(((len(addresses) + 7) // 8 * 8, 2), dtype=np.int32)
    pairs[:len(addresses), 0] = addresses
    pairs[:len(addresses), 1] = flat[addresses].view(np.int32)  # full 32 bits
    words = np.zeros(16, dtype=np.int32)
    words[:3] = BYTE_ORDER_WORD, size, len(addresses)
    lines = ["mar research", "PROGRAM        lumora example", f"FORMAT         {size} PCK",
             f"HIGH           {len(addresses)}", "PIXEL          LENGTH 150  HEIGHT 150",
             "END OF HEADER"]
    text = b"".join(line.encode("ascii").ljust(63) + b"\n" for line in lines)
    header = (words.astype(words_type).tobytes() + text).ljust(HEADER_BYTES, b" ")
    packed = zarvex.compress_pck(np.minimum(image, 65535).astype(np.uint16))
    pathlib.Path(path).write_bytes(header + pairs.astype(words_type).tobytes() + packed)
    return len(addresses)


def read_mar345(path) -> np.ndarray:
    """The image of a mar345 file, written on a machine of either byte order."""
    raw = pathlib.Path(path).read_bytes()
    word = int(np.frombuffer(raw, dtype=np.int32, count=1)[0])
    if word not in (BYTE_ORDER_WORD, int(np.int32(BYTE_ORDER_WORD).byteswap())):
        raise ValueError(f"{path}: not a mar345 file (first word {word})")
    # uncompress_pck finds the sizes, the pack version and the overflow count in the bytes.
    return zarvex.uncompress_pck(raw, swap_needed=word != BYTE_ORDER_WORD)


def mar345_frame(size=1200, seed=0) -> np.ndarray:
    """A round detector face with a falling background, spots, and saturating spot cores
    beyond 16 bits, one of them beyond 31 bits."""
    rng = np.random.default_rng(seed)
    y, x = np.ogrid[:size, :size]
    radius = np.hypot(y - size / 2, x - size / 2)
    image = rng.poisson(30 + 600 * np.exp(-radius / 200)).astype(np.uint32)
    spots = rng.integers(10, size - 10, size=(500, 2))
    image[spots[:, 0], spots[:, 1]] += rng.integers(500, 40000, size=500).astype(np.uint32)
    cores = spots[:60]
    image[cores[:, 0], cores[:, 1]] = rng.integers(65536, 3_000_000, size=60)
    image[cores[0, 0], cores[0, 1]] = 3_000_000_000
    image[radius > size / 2] = 0
    return image


def main(argv) -> int:
    with tempfile.TemporaryDirectory() as temp:
        path = output_path(argv, "Write a mar345 image file and read it back.",
                           pathlib.Path(temp) / "image.mar1200")
        image = mar345_frame()
        overflow = write_mar345(path, image)
        print(f"wrote {path.name}: {image.shape[0]} x {image.shape[1]}, {path.stat().st_size} "
              f"bytes ({image.size * 2 / path.stat().st_size:.2f}:1 against 16-bit pixels), "
              f"{overflow} overflow pixels up to {image.max()}")
        back = read_mar345(path)
        print(f"read it back with uncompress_pck: {back.dtype} {back.shape}, "
              f"{int((back > 65535).sum())} pixels above 65535")
        if back.dtype != np.uint32 or not np.array_equal(back, image):
            print("MISMATCH: the image read back differs from the one written")
            return 1
        print("round trip exact, the overflow pixels included")
        foreign = pathlib.Path(temp) / "foreign.mar1200"
        write_mar345(foreign, image, byteorder="S")  # as a machine of the other byte order
        if not np.array_equal(read_mar345(foreign), image):
            print("MISMATCH: the file of the other byte order reads back differently")
            return 1
        print("a file written in the other byte order reads back the same (swap_needed=True)")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
