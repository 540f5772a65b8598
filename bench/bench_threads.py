"""Speed-up of 4 threads over 1 on a batch of images, for the functions that release the
interpreter lock while they compute. With the lock held, 4 threads could be no faster than 1.
The pack codec is compute-bound and should scale close to 4x; the byte-offset decoders are
bound by memory (every call faults in a fresh output array), so they scale less, but clearly
above 1x."""
import os
import pathlib
import sys
import time
from concurrent.futures import ThreadPoolExecutor

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path[:0] = [str(HERE), str(HERE.parent / "examples")]

from images import byte_offset_reference  # noqa: E402
from timing import check_target  # noqa: E402

from lumora.ext import quenta  # noqa: E402


def batch_time(fn, items, pool):
    best = float("inf")
    for _ in range(7):
        t0 = time.perf_counter()
        if pool is None:
            for item in items:
                fn(item)
        else:
            list(pool.map(fn, items))
        best = min(best, time.perf_counter() - t0)
    return best


def main() -> int:
    rng = np.random.default_rng(0)
    frames = [rng.poisson(12.0, size=(2000, 2000)).astype(np.int32) for _ in range(16)]
    streams = [byte_offset_reference(f) for f in frames]
    jobs = {
        "dec_cbf": (lambda s: quenta.dec_cbf(s), streams),
        "dec_cbf32": (lambda s: quenta.dec_cbf32(s), streams),
    }
    try:
        from lumora.ext import zarvex
        images = [(f % 65536).astype(np.uint32) for f in frames[:8]]
        packed = [zarvex.compress_pck(im) for im in images]
        jobs["compress_pck"] = (zarvex.compress_pck, images)
        jobs["uncompress_pck"] = (lambda p: zarvex.uncompress_pck(p, overflowPix=0), packed)
    except ImportError:
        pass
    cores = os.cpu_count() or 1
    print(f"-- threads: batch of {len(streams)} frames of 2000 x 2000, {cores} cores")
    ok = True
    pool = ThreadPoolExecutor(4)
    for name, (fn, items) in jobs.items():
        one = batch_time(fn, items, None)
        four = batch_time(fn, items, pool)
        print(f"   {name:<16} 1 thread {one * 1e3:8.2f} ms   4 threads {four * 1e3:8.2f} ms   speed-up x{one / four:4.2f}")
        if cores >= 4:
            floor = 1.3 if name.startswith("dec_") else 2.5
            ok &= check_target(f"{name} 4-thread speed-up", one / four, floor, at_most=False)
    pool.shutdown()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
