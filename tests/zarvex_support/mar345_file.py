"""mar345-like files made by the tests: text header with the "HIGH" line, overflow records
(address counted from 0, value) in front of the pack header line, then the pack image."""
import numpy as np


def overflow_records(pairs, byteorder: str = "=") -> bytes:
    """Records of 8 (address, value) pairs of 32-bit integers, the last one filled up with
    empty pairs (0, 0)."""
    flat = [number for pair in pairs for number in pair]
    flat += [0] * (-len(flat) % 16)
    return np.array(flat, dtype=np.dtype(np.int32).newbyteorder(byteorder)).tobytes()


def mar345_bytes(packed: bytes, pairs, high_count=None, byteorder: str = "=",
                 high_line: bytes = None) -> bytes:
    """A file around `packed` (the bytes compress_pck gives, which begin with the line feed in
    front of the header line)."""
    count = len(pairs) if high_count is None else high_count
    line = high_line if high_line is not None else b"HIGH %8d" % count
    text = b"mar345 test image\nFORMAT 1\n" + line + b"\nPIXEL 150 150\nEND OF HEADER\n"
    text = text.ljust(4096, b" ")
    return text + overflow_records(pairs, byteorder) + packed


def split_overflow(image: np.ndarray):
    """The stream's 16-bit image (overflow pixels saturated at 65535) and the records' pairs."""
    flat = image.ravel()
    addresses = np.flatnonzero(flat > 65535)
    pairs = [(int(a), int(flat[a])) for a in addresses]
    return np.minimum(image, 65535).astype(np.uint16), pairs
