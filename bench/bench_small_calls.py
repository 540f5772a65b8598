"""Per-call cost on small inputs: the decoders on a 1 KB stream and uncompress_pck on a small
image, called with positional and with keyword arguments, where argument handling is a large
part of each call.

    python3 bench/bench_small_calls.py [--baseline PYTHON]

Each interpreter named (this one, and the baseline's, e.g. a venv with an earlier build
installed) times the calls in a child process; the children run in interleaved rounds, and
the medians are compared case by case. numpy.empty of the output's size is the reference each
child measures beside the calls.
"""
import argparse
import json
import pathlib
import statistics
import subprocess
import sys

HERE = pathlib.Path(__file__).resolve().parent

CHILD = r"""
import json, sys, time
import numpy as np
from lumora.ext import quenta, zarvex

rng = np.random.default_rng(3)
values = np.cumsum(rng.integers(-100, 100, 1024)).astype(np.int32)
stream = quenta.comp_cbf32(values).tobytes()[:1024]
ty5 = bytes(rng.integers(0, 254, 1024).astype(np.uint8))
image = (np.cumsum(rng.integers(-20, 20, 32 * 32)) % 60000).astype(np.uint16).reshape(32, 32)
packed = zarvex.compress_pck(image)
n = len(stream)
cases = {
    "numpy.empty(1024, int64)": lambda: np.empty(n, np.int64),
    "dec_cbf(s)": lambda: quenta.dec_cbf(stream),
    "dec_cbf(s, size=n)": lambda: quenta.dec_cbf(stream, size=n),
    "dec_cbf32(s, n)": lambda: quenta.dec_cbf32(stream, n),
    "dec_TY5(s, size=n)": lambda: quenta.dec_TY5(ty5, size=n),
    "uncompress_pck(raw) 32x32": lambda: zarvex.uncompress_pck(packed, overflowPix=0),
    "uncompress_pck(raw, dim1=, ...)": lambda: zarvex.uncompress_pck(
        packed, dim1=32, dim2=32, overflowPix=0, version=1, normal_start=36),
}
calls = 2000
result = {}
for name, fn in cases.items():
    for _ in range(200):
        fn()
    samples = []
    for _ in range(7):
        t0 = time.perf_counter()
        for _ in range(calls):
            fn()
        samples.append((time.perf_counter() - t0) / calls)
    result[name] = sorted(samples)[3]
print(json.dumps(result))
"""


def run_child(python):
    done = subprocess.run([python, "-c", CHILD], check=True, capture_output=True, text=True)
    return json.loads(done.stdout.splitlines()[-1])


def main() -> int:
    parser = argparse.ArgumentParser()
    parser.add_argument("--baseline", help="interpreter with the build to compare against")
    parser.add_argument("--rounds", type=int, default=5)
    options = parser.parse_args()
    builds = {"this build": sys.executable}
    if options.baseline:
        builds["baseline"] = options.baseline
    samples = {build: [] for build in builds}
    for _ in range(options.rounds):
        for build, python in builds.items():
            samples[build].append(run_child(python))
    medians = {build: {case: statistics.median(r[case] for r in rounds) for case in rounds[0]}
               for build, rounds in samples.items()}
    mine = medians["this build"]
    print("-- per-call cost, 1 KB streams and a 32 x 32 image (median ns per call)")
    header = f"   {'case':<34} {'this build':>11}"
    if options.baseline:
        header += f" {'baseline':>11} {'ratio':>7}"
    print(header)
    ok = True
    for case, t in mine.items():
        line = f"   {case:<34} {t * 1e9:11.0f}"
        if options.baseline:
            base = medians["baseline"][case]
            line += f" {base * 1e9:11.0f} {t / base:7.2f}"
        print(line)
    if options.baseline:
        # Arguments resolved where the interpreter lays them must not cost more than a tuple
        # and a dictionary built for every call.
        for case in mine:
            if case.startswith("numpy"):
                continue
            ratio = mine[case] / medians["baseline"][case]
            passed = ratio <= 1.05
            ok &= passed
            print(f"   target {case}: this / baseline {ratio:.2f} <= 1.05 {'OK' if passed else 'MISSED'}")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
