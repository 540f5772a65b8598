"""The byte-offset decoders on large streams and on many frames at once.

1. One stream of 10^8 values (one-byte differences with 0.1 % three-byte forms): dec_cbf and
   dec_cbf32 against creating their output array (numpy.empty of the same dtype and size) and
   filling it once, the bare cost of any decoder into a new array. Targets: dec_cbf <= 1.4x,
   dec_cbf32 <= 1.8x. This part needs about 2 GB of memory; run it alone on a quiet machine.
2. 32 distinct frames of 2000 x 2000 values, decoded by 4 threads and by a pool of 4 processes
   (forked after the streams exist, so no stream is copied to them; each task returns one
   number). Each speed-up is over decoding the 32 frames one after the other in this process.
   Target: the threads' speed-up within 15 % of the processes' (at least 0.85 of it).

Run: python3 bench/bench_large_frames.py [large|frames]   (both by default)
"""
import multiprocessing
import pathlib
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from timing import check_target, interleaved_medians, report  # noqa: E402

from lumora.ext import quenta  # noqa: E402

LARGE = 10 ** 8
FRAMES = 32
FRAME_VALUES = 2000 * 2000
WORKERS = 4


def byte_offset_stream(rng, n, wide_rate=0.001):
    """n values as one-byte differences within +-20, a share `wide_rate` of them as the
    three-byte form 80 lo hi of a difference within +-3000."""
    wide = rng.random(n) < wide_rate
    lengths = np.where(wide, 3, 1)
    starts = np.cumsum(lengths) - lengths
    out = np.empty(int(starts[-1] + lengths[-1]), dtype=np.uint8)
    out[starts[~wide]] = rng.integers(-20, 21, int((~wide).sum()), dtype=np.int8).view(np.uint8)
    field = rng.integers(-3000, 3001, int(wide.sum())).astype("<i2").view(np.uint8).reshape(-1, 2)
    out[starts[wide]] = 0x80
    out[starts[wide] + 1] = field[:, 0]
    out[starts[wide] + 2] = field[:, 1]
    return out.tobytes()


def large_stream() -> bool:
    stream = byte_offset_stream(np.random.default_rng(7), LARGE)

    def fill(dtype):
        def run():
            out = np.empty(LARGE, dtype=dtype)
            out.fill(1)
        return run

    # The two widths read the same forms here, so their values agree.
    head = quenta.dec_cbf(stream[:1 << 20])
    assert np.array_equal(quenta.dec_cbf32(stream[:1 << 20]), head.astype(np.int32))
    medians = interleaved_medians({
        "dec_cbf": lambda: quenta.dec_cbf(stream, LARGE),
        "empty+fill int64": fill(np.int64),
        "dec_cbf32": lambda: quenta.dec_cbf32(stream, LARGE),
        "empty+fill int32": fill(np.int32),
    }, repeats=7, warmup=1)
    print(f"stream {len(stream) / 1e6:.1f} MB for {LARGE} values")
    report("10^8 values, 64-bit", {k: medians[k] for k in ("dec_cbf", "empty+fill int64")},
           "empty+fill int64", items=LARGE)
    report("10^8 values, 32-bit", {k: medians[k] for k in ("dec_cbf32", "empty+fill int32")},
           "empty+fill int32", items=LARGE)
    ok = check_target("dec_cbf / empty+fill int64", medians["dec_cbf"] / medians["empty+fill int64"], 1.4)
    ok &= check_target("dec_cbf32 / empty+fill int32", medians["dec_cbf32"] / medians["empty+fill int32"], 1.8)
    return ok


_streams = []  # the frames' streams, set before the process pool forks


def _decode(args):
    function_name, index = args
    out = getattr(quenta, function_name)(_streams[index])
    return int(out[-1])


def _best(run, repeats=5):
    best = float("inf")
    for _ in range(repeats):
        t0 = time.perf_counter()
        run()
        best = min(best, time.perf_counter() - t0)
    return best


def many_frames() -> bool:
    rng = np.random.default_rng(11)
    _streams[:] = [byte_offset_stream(rng, FRAME_VALUES) for _ in range(FRAMES)]
    ok = True
    threads = ThreadPoolExecutor(WORKERS)
    processes = multiprocessing.get_context("fork").Pool(WORKERS)
    try:
        for name in ("dec_cbf", "dec_cbf32"):
            tasks = [(name, k) for k in range(FRAMES)]
            expected = [_decode(t) for t in tasks]
            assert list(threads.map(_decode, tasks)) == expected
            assert processes.map(_decode, tasks, chunksize=1) == expected
            serial = _best(lambda: [_decode(t) for t in tasks])
            threaded = _best(lambda: list(threads.map(_decode, tasks)))
            forked = _best(lambda: processes.map(_decode, tasks, chunksize=1))
            thread_speedup, process_speedup = serial / threaded, serial / forked
            print(f"-- {name}: {FRAMES} distinct frames of {FRAME_VALUES} values, {WORKERS} workers")
            print(f"   one after the other {serial * 1e3:8.1f} ms   {WORKERS} threads {threaded * 1e3:8.1f} ms "
                  f"(x{thread_speedup:4.2f})   {WORKERS} processes {forked * 1e3:8.1f} ms (x{process_speedup:4.2f})")
            ok &= check_target(f"{name} thread speed-up / process speed-up",
                               thread_speedup / process_speedup, 0.85, at_most=False)
    finally:
        threads.shutdown()
        processes.close()
        processes.join()
    return ok


def main() -> int:
    parts = sys.argv[1:] or ["large", "frames"]
    ok = True
    if "large" in parts:
        ok &= large_stream()
    if "frames" in parts:
        ok &= many_frames()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
