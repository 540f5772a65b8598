"""Speed-up of 4 threads over 1 on a batch of images, for the functions that release the
interpreter lock while they compute. With the lock held, 4 threads could be no faster than 1.
The pack codec is compute-bound and should scale close to 4x; the byte-offset decoders are
bound by memory (every call faults in a fresh output array), so they scale less, but clearly
above 1x.

On a free-threaded interpreter (no GIL) it also compares 4 threads with 4 processes over 4
large inputs for split_tokens, comp_cbf, comp_cbf32 and dec_TY5, whose calls run Python code
too: threads must reach 0.85x the processes' throughput, or something the calls share (an
allocator, a lock, the address space's page tables) serialises them. Each worker drops each
result before its next call, as a frame-by-frame pipeline does.

The batch rows above keep a whole batch of results alive at once. There, on a free-threaded
build, glibc's malloc gives each thread's large arrays fresh pages (a thread's arena gives an
emptied heap back to the system, and arrays above the mmap threshold are unmapped when freed),
and four threads faulting pages into one address space at once, and unmapping them, wait for
each other where four processes do not: the byte-offset decoders fall below 1x there.
GLIBC_TUNABLES=glibc.malloc.arena_max=1 (or a high glibc.malloc.mmap_threshold and
trim_threshold) lets the memory be reused and the rows scale again."""
import multiprocessing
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

from lumora.ext import _strell, quenta  # noqa: E402

FREE_THREADED = not getattr(sys, "_is_gil_enabled", lambda: True)()


def large_inputs():
    """Four large inputs per function (a few tens of ms per call)."""
    rng = np.random.default_rng(1)
    frames = [rng.poisson(12.0, size=(2000, 2000)).astype(np.int32) for _ in range(4)]
    rows = "".join(f"{i} 'atom {i}' {i * 0.25:.2f} ?\n" for i in range(200_000))
    cif = f"data_big\nloop_\n_a.id\n_a.name\n_a.x\n_a.q\n{rows}".encode()
    ty5 = [bytes(rng.integers(0, 254, 4_000_000, np.uint8)) for _ in range(4)]
    return {
        "split_tokens": (_strell.split_tokens, [cif + b"#%d" % k for k in range(4)]),
        "comp_cbf": (quenta.comp_cbf, [f.astype(np.int64) for f in frames]),
        "comp_cbf32": (quenta.comp_cbf32, frames),
        "dec_TY5": (quenta.dec_TY5, ty5),
    }


def calls(fn, item, rounds):
    for _ in range(rounds):
        fn(item)


def process_time(fn, items, rounds):
    """Wall time of 4 forked processes, each making `rounds` calls on its own input (inherited
    from this process), from when all are ready."""
    ctx = multiprocessing.get_context("fork")
    start, done = ctx.Barrier(5), ctx.Queue()

    def worker(item):
        start.wait()
        calls(fn, item, rounds)
        done.put(None)

    workers = [ctx.Process(target=worker, args=(item,)) for item in items]
    for w in workers:
        w.start()
    start.wait()
    t0 = time.perf_counter()
    for _ in workers:
        done.get()
    elapsed = time.perf_counter() - t0
    for w in workers:
        w.join()
    return elapsed


def thread_time(fn, items, rounds, pool):
    t0 = time.perf_counter()
    list(pool.map(lambda item: calls(fn, item, rounds), items))
    return time.perf_counter() - t0


def threads_against_processes() -> bool:
    """Best of interleaved repeats: 4 threads against 4 processes, the same number of calls
    per worker, enough for about 0.3 s of work each, so that starting the workers is noise."""
    ok = True
    print(f"-- free-threaded: 4 threads against 4 processes over 4 large inputs, "
          f"load {os.getloadavg()[0]:.1f}")
    pool = ThreadPoolExecutor(4)
    for name, (fn, items) in large_inputs().items():
        t0 = time.perf_counter()
        fn(items[0])
        rounds = max(4, int(0.3 / (time.perf_counter() - t0)))
        threads = processes = float("inf")
        for _ in range(5):
            threads = min(threads, thread_time(fn, items, rounds, pool))
            processes = min(processes, process_time(fn, items, rounds))
        ratio = processes / threads
        print(f"   {name:<16} {rounds:4d} calls each: 4 threads {threads * 1e3:8.1f} ms   "
              f"4 processes {processes * 1e3:8.1f} ms   threads/processes x{ratio:4.2f}")
        ok &= check_target(f"{name} threads against processes", ratio, 0.85, at_most=False)
    pool.shutdown()
    return ok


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
    # The four that hold the lock for part of their work (making objects, printing): shown,
    # and held to their target against processes on a free-threaded build.
    partly_locked = large_inputs()
    for name, (fn, items) in partly_locked.items():
        jobs[name] = (fn, items * 2)
    cores = os.cpu_count() or 1
    print(f"-- threads: batch of {len(streams)} frames of 2000 x 2000, {cores} cores")
    ok = True
    pool = ThreadPoolExecutor(4)
    for name, (fn, items) in jobs.items():
        one = batch_time(fn, items, None)
        four = batch_time(fn, items, pool)
        print(f"   {name:<16} 1 thread {one * 1e3:8.2f} ms   4 threads {four * 1e3:8.2f} ms   speed-up x{one / four:4.2f}")
        if cores >= 4 and name not in partly_locked:
            floor = 2.5 if name.endswith("_pck") else 1.3
            ok &= check_target(f"{name} 4-thread speed-up", one / four, floor, at_most=False)
    pool.shutdown()
    if FREE_THREADED and cores >= 4:
        ok &= threads_against_processes()
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
