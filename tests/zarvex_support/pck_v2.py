"""A small writer of version-2 pack streams, which the codec itself cannot write.

Chunks have a fixed count; each takes the narrowest version-2 width that holds its
differences. Zero chunks alternate between width codes 0 and 15, so both are exercised.
"""
import numpy as np

WIDTHS_V2 = [0, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 32, 0]


class BitWriter:
    """Fields least significant bit first, across byte boundaries."""

    def __init__(self) -> None:
        self.value = 0
        self.bits = 0

    def put(self, field: int, width: int) -> None:
        self.value |= (field & ((1 << width) - 1)) << self.bits
        self.bits += width

    def header(self, count_code: int, width_code: int, version: int = 2) -> None:
        code_bits = 4 if version == 2 else 3
        self.put(count_code, code_bits)
        self.put(width_code, code_bits)

    def getvalue(self) -> bytes:
        return self.value.to_bytes((self.bits + 7) // 8, "little")


def signed16(values: np.ndarray) -> np.ndarray:
    return values.astype(np.uint16).view(np.int16).astype(np.int64)


def differences_v2(image: np.ndarray) -> list:
    """Differences against the version-2 predictor (S / 4 rounded down), raster order."""
    rows, columns = image.shape
    s = signed16(image.ravel())
    d = []
    for i in range(rows * columns):
        if i == 0:
            d.append(int(s[0]))
        elif i <= columns:
            d.append(int(s[i] - s[i - 1]))
        else:
            total = s[i - columns - 1] + s[i - columns] + s[i - columns + 1] + s[i - 1] + 2
            d.append(int(s[i] - (total // 4)))
    return d


def width_code_for(values) -> int:
    largest = max((abs(v) for v in values), default=0)
    if largest == 0:
        return 0
    for code, width in enumerate(WIDTHS_V2[1:15], start=1):
        if -(1 << (width - 1)) <= min(values) and max(values) < (1 << (width - 1)):
            return code
    raise ValueError("difference out of range")


def pack_v2(image: np.ndarray, count_code: int = 3) -> bytes:
    """The whole version-2 image: header line and stream. The image must be at least two
    pixels wide to come back unchanged."""
    rows, columns = image.shape
    d = differences_v2(image)
    writer = BitWriter()
    count = 1 << count_code
    zero_chunks = 0
    for start in range(0, len(d), count):
        chunk = d[start:start + count]
        chunk += [0] * (count - len(chunk))
        code = width_code_for(chunk)
        if code == 0:
            code = 15 if zero_chunks % 2 else 0
            zero_chunks += 1
        writer.header(count_code, code)
        for value in chunk:
            writer.put(value, WIDTHS_V2[code])
    return b"\nCCP4 packed image V2, X: %04d, Y: %04d\n" % (columns, rows) + writer.getvalue()
