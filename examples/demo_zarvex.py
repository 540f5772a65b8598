"""mar345 pack codec: a mar345-like image packed, written as a mar345 file with its overflow
records, and read back."""
import time

import numpy as np

from lumora.ext import zarvex

TITLE = "lumora.ext.zarvex: mar345 pack codec"
SIZE = 3450  # pixels per side of the largest mar345 scan mode


def mar345_like(seed: int = 0, size: int = SIZE) -> np.ndarray:
    """A mar345-like uint32 image: a round detector face (zero outside it), a background that
    falls off from the beam centre, faint powder rings, a beam-stop shadow, a few thousand
    Bragg spots, and the cores of the strongest of them above 16 bits (about a thousand
    pixels)."""
    rng = np.random.default_rng(seed)
    centre = (size - 1) / 2
    y, x = np.ogrid[:size, :size]
    radius = np.hypot(y - centre, x - centre).astype(np.float32)
    mean = 40 + 900 * np.exp(-radius / 400) + 60 * np.exp(-((radius % 260) - 130) ** 2 / 50)
    mean[radius < 40] = 5  # beam stop
    image = rng.poisson(mean).astype(np.uint32)
    spots = rng.integers(60, size - 60, size=(4000, 2))
    heights = rng.integers(500, 30000, size=4000)
    for (r, c), height in zip(spots, heights):
        image[r - 1:r + 2, c - 1:c + 2] += np.uint32(height // 3)
        image[r, c] += np.uint32(height)
    for r, c in spots[:140]:  # saturating spots: 3 x 3 cores beyond 65535
        image[r - 1:r + 2, c - 1:c + 2] = rng.integers(65536, 2_000_000, size=(3, 3))
    image[radius > size / 2] = 0
    return image


def mar345_file(image: np.ndarray) -> bytes:
    """The bytes of a mar345 file: a text header with the "HIGH" line, the overflow records
    (8 pairs of int32 address, value per 64-byte record, address counted from 0, the last
    record filled up with empty pairs) and the pack image of the 16-bit values, in which the
    overflow pixels are saturated at 65535."""
    flat = image.ravel()
    addresses = np.flatnonzero(flat > 65535)
    pairs = np.zeros(((len(addresses) + 7) // 8 * 8, 2), dtype=np.int32)
    pairs[:len(addresses), 0] = addresses
    pairs[:len(addresses), 1] = flat[addresses]
    text = (b"mar345 demo image\nPIXEL    SIZE 150 150\nFORMAT   %d PCK\nHIGH     %d\n"
            b"END OF HEADER\n" % (image.shape[0], len(addresses))).ljust(4096, b" ")
    stream = zarvex.compress_pck(np.minimum(image, 65535).astype(np.uint16))
    return text + pairs.tobytes() + stream


def run(shared: dict) -> None:
    start = time.perf_counter()
    image = mar345_like()
    overflow = int((image > 65535).sum())
    print(f"   made a {image.shape[1]} x {image.shape[0]} mar345-like image in "
          f"{time.perf_counter() - start:.2f} s: {overflow} pixels above 65535")

    pixels16 = np.minimum(image, 65535).astype(np.uint16)
    start = time.perf_counter()
    packed = zarvex.compress_pck(pixels16)
    pack_time = time.perf_counter() - start
    raw = mar345_file(image)
    print(f"   compress_pck: {pixels16.nbytes / 1e6:.1f} MB of 16-bit pixels -> {len(packed) / 1e6:.2f} MB "
          f"({pixels16.nbytes / len(packed):.2f} : 1) in {pack_time * 1e3:.0f} ms, "
          f"{pixels16.nbytes / pack_time / 1e6:.0f} MB/s")

    start = time.perf_counter()
    decoded = zarvex.uncompress_pck(raw)
    unpack_time = time.perf_counter() - start
    print(f"   uncompress_pck: mar345 file of {len(raw) / 1e6:.2f} MB -> {decoded.dtype} {decoded.shape} "
          f"in {unpack_time * 1e3:.0f} ms, {pixels16.nbytes / unpack_time / 1e6:.0f} MB/s of 16-bit pixels")

    assert decoded.dtype == np.uint32 and decoded.shape == image.shape
    assert np.array_equal(decoded, image), "the round trip must give back every pixel"
    print(f"   round trip exact, the {overflow} overflow pixels included")
    shared["mar345_image"] = image


if __name__ == "__main__":
    print(f"== {TITLE} ==")
    run({})
