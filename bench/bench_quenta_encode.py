"""comp_cbf and comp_cbf32 on a Pilatus-like frame, beside NumPy's diff of the same values (the
first step any NumPy encoder needs) and the bare cost of writing the stream into a fresh
zero-filled work buffer of the encoder's size.

The result holds only the stream, not the worst-case work buffer. The ways of getting there
are timed side by side over the same buffer: a view of its first bytes (which keeps the whole
buffer alive), the buffer shrunk in place (what the encoders do), the stream copied out.

Targets: comp_cbf no slower than the diff a 64-bit encoder needs, comp_cbf32 at least twice as
fast as the diff of the int32 frame, shrinking in place no slower than keeping a view (within
5 %, the noise of these rows)."""
import pathlib
import sys

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "examples"))
sys.path.insert(0, str(HERE))

from images import byte_offset_reference, pilatus_like  # noqa: E402
from timing import check_target, interleaved_medians, report  # noqa: E402

from lumora.ext import quenta  # noqa: E402


def main() -> int:
    image = pilatus_like(seed=0)  # 2527 x 2463 int32
    image64 = image.astype(np.int64)
    flat, flat64 = image.ravel(), image64.ravel()
    n = image.size
    stream = byte_offset_reference(image)
    assert quenta.comp_cbf(image).tobytes() == stream
    assert quenta.comp_cbf32(image).tobytes() == stream
    length = len(stream)

    def write_stream(per_value, result=lambda buffer: None):
        # what any encoder pays at least: its work buffer, and the stream's bytes written into it
        def run():
            buffer = np.zeros(per_value * n, dtype=np.int8)
            buffer[:length] = 1
            return result(buffer)
        return run

    def shrunk(buffer):
        buffer.resize(length, refcheck=False)
        return buffer

    def result_steps(per_value):
        return {
            f"stream, view kept ({per_value} B/value)": write_stream(per_value, lambda b: b[:length]),
            f"stream, shrunk in place ({per_value} B/value)": write_stream(per_value, shrunk),
            f"stream, copied out ({per_value} B/value)":
                write_stream(per_value, lambda b: b[:length].copy()),
        }

    def check_result_step(medians, per_value):
        return check_target(f"shrunk in place / view kept, {per_value} B/value",
                            medians[f"stream, shrunk in place ({per_value} B/value)"]
                            / medians[f"stream, view kept ({per_value} B/value)"], 1.05)

    print(f"image {image.shape[1]} x {image.shape[0]} int32, stream {length / 1e6:.2f} MB")
    ok = True

    medians32 = interleaved_medians({
        "numpy.diff(int32 frame)": lambda: np.diff(flat),
        "comp_cbf32(int32 frame)": lambda: quenta.comp_cbf32(image),
        "write the stream (7 B/value buffer)": write_stream(7),
        **result_steps(7),
    }, repeats=31)
    report("comp_cbf32", medians32, "numpy.diff(int32 frame)", items=n)
    ok &= check_target("comp_cbf32 / numpy.diff", medians32["comp_cbf32(int32 frame)"]
                       / medians32["numpy.diff(int32 frame)"], 0.5)
    ok &= check_result_step(medians32, 7)

    medians64 = interleaved_medians({
        "numpy.diff(frame as int64)": lambda: np.diff(flat.astype(np.int64)),
        "comp_cbf(int32 frame)": lambda: quenta.comp_cbf(image),
        "numpy.diff(int64 frame)": lambda: np.diff(flat64),
        "comp_cbf(int64 frame)": lambda: quenta.comp_cbf(image64),
        "write the stream (15 B/value buffer)": write_stream(15),
        **result_steps(15),
    }, repeats=31)
    report("comp_cbf", medians64, "numpy.diff(frame as int64)", items=n)
    ok &= check_target("comp_cbf / numpy.diff, int32 frame converted by both",
                       medians64["comp_cbf(int32 frame)"] / medians64["numpy.diff(frame as int64)"], 1.0)
    ok &= check_target("comp_cbf / numpy.diff, int64 frame",
                       medians64["comp_cbf(int64 frame)"] / medians64["numpy.diff(int64 frame)"], 1.0)
    ok &= check_result_step(medians64, 15)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
