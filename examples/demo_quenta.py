"""Byte-offset encoding and decoding of a Pilatus-like frame."""
import time

import numpy as np

from images import byte_offset_reference, pilatus_like

from lumora.ext import quenta

TITLE = "lumora.ext.quenta: byte-offset codecs"


def _timed(fn, *args, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        result = fn(*args)
        best = min(best, time.perf_counter() - t0)
    return result, best


def run(shared: dict) -> None:
    image = pilatus_like()
    shared["pilatus_image"] = image
    reference = byte_offset_reference(image)
    stream, seconds64 = _timed(lambda a: quenta.comp_cbf(a).tobytes(), image)
    stream32, seconds32 = _timed(lambda a: quenta.comp_cbf32(a).tobytes(), image)
    assert stream == stream32 == reference, "comp_cbf, comp_cbf32 and the NumPy writer disagree"
    shared["pilatus_stream"] = stream
    print(f"   image {image.shape[1]} x {image.shape[0]} int32, {image.nbytes / 1e6:.1f} MB raw, "
          f"stream {len(stream) / 1e6:.2f} MB ({image.nbytes / len(stream):.2f}:1)")
    for name, seconds in (("comp_cbf", seconds64), ("comp_cbf32", seconds32)):
        print(f"   {name:<10} {image.nbytes / seconds / 1e6:8.0f} MB/s of pixels, "
              f"{seconds / image.size * 1e9:5.2f} ns/pixel  (same bytes as the NumPy writer)")
    flat = image.ravel()
    for name, fn, dtype in (("dec_cbf", quenta.dec_cbf, np.int64),
                            ("dec_cbf32", quenta.dec_cbf32, np.int32)):
        values, seconds = _timed(fn, stream, image.size)
        assert values.dtype == dtype and np.array_equal(values, flat), name
        print(f"   {name:<10} {len(stream) / seconds / 1e6:8.0f} MB/s of stream, "
              f"{seconds / image.size * 1e9:5.2f} ns/pixel  (exact)")


if __name__ == "__main__":
    print(f"== {TITLE} ==")
    run({})
