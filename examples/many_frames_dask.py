"""The job of many_frames.py on Dask: a directory of CBF frames decoded by the workers of a
dask.distributed cluster. Here the cluster is a LocalCluster of worker processes on this
machine; pointing the Client at a scheduler's address runs the same code on a cluster whose
workers see the same directory. Needs the dask extra, installed from the checkout:
pip install ".[dask]" (or pip install "/path/to/checkout[dask]").

Each worker runs several threads, which decode side by side because dec_cbf32 releases the
interpreter lock; the processes add the cores of more machines.

    python examples/many_frames_dask.py [DIRECTORY] [--workers N] [--threads T]
        (default: 12 frames written to a temporary directory, 2 workers of 2 threads)
"""
import argparse
import pathlib
import sys
import tempfile
import time

from dask.distributed import Client, LocalCluster

import many_frames


def main(argv) -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("directory", nargs="?", type=pathlib.Path)
    parser.add_argument("--workers", type=int, default=2)
    parser.add_argument("--threads", type=int, default=2, help="threads per worker")
    parser.add_argument("--frames", type=int, default=12, help="frames to write when no "
                        "directory is given")
    args = parser.parse_args(argv[1:])
    here = pathlib.Path(__file__).resolve().parent
    with tempfile.TemporaryDirectory() as temp:
        if args.directory is None:
            paths = many_frames.write_scan(pathlib.Path(temp), args.frames)
        else:
            paths = sorted(args.directory.glob("*.cbf"))
        if not paths:
            print(f"no .cbf files in {args.directory}")
            return 1
        expected, one_seconds = many_frames.decode_all(paths, 1)
        print(f"{len(paths)} frames in {paths[0].parent}; 1 thread here: "
              f"{len(paths) / one_seconds:.1f} frames/s")

        start = time.perf_counter()
        with LocalCluster(n_workers=args.workers, threads_per_worker=args.threads,
                          dashboard_address=None) as cluster, Client(cluster) as client:
            # The workers import the frame reader from these files, shipped to each of them.
            client.upload_file(str(here / "cbf_file.py"))
            client.upload_file(str(here / "many_frames.py"))
            print(f"cluster of {args.workers} workers x {args.threads} threads up in "
                  f"{time.perf_counter() - start:.1f} s")
            start = time.perf_counter()
            futures = client.map(many_frames.frame_total, [str(p) for p in paths])
            totals = client.gather(futures)
            seconds = time.perf_counter() - start
    print(f"dask: {len(paths) / seconds:.1f} frames/s over {args.workers * args.threads} threads "
          f"in {args.workers} processes")
    if totals != expected:
        print("MISMATCH: the workers' results differ from the local ones")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
