"""Byte-offset decoding speed on a Pilatus-like frame.

References, interleaved with the decoders in one run:
- the bare cost of the output: a fresh numpy.empty of the same dtype and size, filled once;
- numpy.cumsum of as many one-byte differences into int64, the fastest NumPy decoder of the
  easiest stream a user could write.
"""
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "examples")]

from images import byte_offset_reference, pilatus_like  # noqa: E402
from timing import check_target, interleaved_medians, report  # noqa: E402

from lumora.ext import quenta  # noqa: E402


def main() -> int:
    image = pilatus_like()
    stream = byte_offset_reference(image)
    n = image.size
    one_byte = np.random.default_rng(1).integers(-20, 20, n, dtype=np.int8)

    def fill(dtype):
        def run():
            out = np.empty(n, dtype=dtype)
            out.fill(1)
            return out
        return run

    cases = {
        "dec_cbf": lambda: quenta.dec_cbf(stream, n),
        "dec_cbf32": lambda: quenta.dec_cbf32(stream, n),
        "empty+fill int64": fill(np.int64),
        "empty+fill int32": fill(np.int32),
        "numpy cumsum int8->int64": lambda: np.cumsum(one_byte, dtype=np.int64),
    }
    medians = interleaved_medians(cases, repeats=21)
    print(f"stream {len(stream)} bytes for {n} pixels")
    report("byte-offset decoding", medians, "empty+fill int64", payload_bytes=len(stream), items=n)
    ok = True
    ok &= check_target("dec_cbf / empty+fill int64", medians["dec_cbf"] / medians["empty+fill int64"], 1.3)
    ok &= check_target("dec_cbf32 / empty+fill int32", medians["dec_cbf32"] / medians["empty+fill int32"], 1.5)
    ok &= check_target("cumsum / dec_cbf", medians["numpy cumsum int8->int64"] / medians["dec_cbf"], 3.0, at_most=False)
    ok &= check_target("cumsum / dec_cbf32", medians["numpy cumsum int8->int64"] / medians["dec_cbf32"], 3.0, at_most=False)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
