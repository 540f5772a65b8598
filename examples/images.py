"""Test images made by the demo and the benchmarks themselves."""
import numpy as np

PILATUS_SHAPE = (2527, 2463)  # rows, columns of a Pilatus 6M frame


def pilatus_like(seed: int = 0) -> np.ndarray:
    """A Pilatus-like int32 frame: Poisson background, a few strong spots, -1 in the gaps
    between detector modules."""
    rng = np.random.default_rng(seed)
    rows, cols = PILATUS_SHAPE
    image = rng.poisson(12.0, size=PILATUS_SHAPE).astype(np.int32)
    # Strong Bragg-like spots: a few hundred small peaks, some far above 16 bits.
    for _ in range(300):
        r, c = int(rng.integers(3, rows - 3)), int(rng.integers(3, cols - 3))
        peak = int(rng.choice([500, 5000, 60000, 3_000_000]))
        image[r - 1:r + 2, c - 1:c + 2] += peak // 4
        image[r, c] += peak
    # Module gaps: 12 x 5 modules of 195 x 487 pixels, 17 rows and 7 columns apart.
    for r0 in range(195, rows, 195 + 17):
        image[r0:r0 + 17, :] = -1
    for c0 in range(487, cols, 487 + 7):
        image[:, c0:c0 + 7] = -1
    return image


def byte_offset_reference(values: np.ndarray) -> bytes:
    """Byte-offset stream of the flattened values, written with NumPy alone: each difference in
    the narrowest of the 1-, 3-, 7- and 15-byte forms."""
    v = np.ascontiguousarray(values, dtype=np.int64).ravel()
    diff = np.diff(v, prepend=np.int64(0))
    # Compare against both bounds: abs() of the most negative int64 overflows.
    small = (diff >= -127) & (diff <= 127)
    mid = ~small & (diff >= -32767) & (diff <= 32767)
    big = ~small & ~mid & (diff >= -2147483647) & (diff <= 2147483647)
    huge = ~(small | mid | big)
    lengths = np.where(small, 1, np.where(mid, 3, np.where(big, 7, 15)))
    ends = np.cumsum(lengths)
    starts = ends - lengths
    out = np.zeros(int(ends[-1]) if len(ends) else 0, dtype=np.uint8)
    out[starts[small]] = diff[small].astype(np.int8).view(np.uint8)
    wide = ~small
    out[starts[wide]] = 0x80
    for sel, offset, dtype in ((mid, 1, "<i2"), (big, 3, "<i4"), (huge, 7, "<i8")):
        width = np.dtype(dtype).itemsize
        field = diff[sel].astype(dtype).view(np.uint8).reshape(-1, width)
        positions = starts[sel][:, None] + offset + np.arange(width)
        out[positions] = field
    # Escapes of the forms above the one used: 00 80 before a 32-bit field, 00 00 00 80 before 64.
    for sel, offset, marker in ((big, 1, [0x00, 0x80]), (huge, 1, [0x00, 0x80]),
                                (huge, 3, [0x00, 0x00, 0x00, 0x80])):
        positions = starts[sel][:, None] + offset + np.arange(len(marker))
        out[positions] = np.array(marker, dtype=np.uint8)
    return out.tobytes()
