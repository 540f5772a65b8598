"""Decode a directory of CBF frames with a pool of threads, and with one thread to compare.

dec_cbf32 releases the interpreter lock while it decodes, so the frames of a scan decode side
by side on as many cores as the pool has threads; reading the file and its MD5 check also run
outside the lock. What holds the lock (parsing the headers, making the arrays) is short.

    python examples/many_frames.py [DIRECTORY] [--threads N]
        (default: 24 frames written to a temporary directory; N: the number of cores, at most 8)
"""
import argparse
import concurrent.futures
import os
import pathlib
import sys
import tempfile
import time

import numpy as np

from cbf_file import detector_frame, read_cbf, write_cbf


def write_scan(directory: pathlib.Path, count: int, shape=(1679, 1475)) -> list:
    """`count` frames of a scan, frame_0001.cbf on, as a detector leaves them in a directory."""
    base = detector_frame(*shape)
    paths = []
    for k in range(count):
        path = directory / f"frame_{k + 1:04d}.cbf"
        write_cbf(path, np.where(base >= 0, base + k % 5, base), [f"Frame {k + 1}"])
        paths.append(path)
    return paths


def frame_total(path) -> int:
    """The job for one frame: read, check and decode it, and reduce it to one number (a
    reduction NumPy computes without the interpreter lock, too)."""
    _, image = read_cbf(path)
    return int(image.sum(dtype=np.int64))


def decode_all(paths, threads: int):
    """The per-frame results in frame order, and the seconds it took."""
    start = time.perf_counter()
    if threads == 1:
        totals = [frame_total(p) for p in paths]
    else:
        with concurrent.futures.ThreadPoolExecutor(max_workers=threads) as pool:
            totals = list(pool.map(frame_total, paths))
    return totals, time.perf_counter() - start


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", nargs="?", type=pathlib.Path)
    parser.add_argument("--threads", type=int, default=min(8, os.cpu_count() or 1))
    parser.add_argument("--frames", type=int, default=24, help="frames to write when no "
                        "directory is given")
    args = parser.parse_args(argv[1:])
    with tempfile.TemporaryDirectory() as temp:
        if args.directory is None:
            paths = write_scan(pathlib.Path(temp), args.frames)
        else:
            paths = sorted(args.directory.glob("*.cbf"))
        if not paths:
            print(f"no .cbf files in {args.directory}")
            return 1
        size = sum(p.stat().st_size for p in paths)
        print(f"{len(paths)} frames, {size / 1e6:.1f} MB, in {paths[0].parent}")
        decode_all(paths[:2], 1)  # warm the page cache and the imports
        one, one_seconds = decode_all(paths, 1)
        many, many_seconds = decode_all(paths, args.threads)
    print(f"1 thread:   {len(paths) / one_seconds:7.1f} frames/s")
    print(f"{args.threads} threads: {len(paths) / many_seconds:7.1f} frames/s "
          f"({one_seconds / many_seconds:.1f} x)")
    if one != many:
        print("MISMATCH: the threads' results differ from one thread's")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
