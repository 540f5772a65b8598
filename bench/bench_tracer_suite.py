"""The recorders' cost on a real third-party test suite: more-itertools' own tests.

The package's source distribution is downloaded at run time with pip (pinned by version and
sha256; nothing of it is kept in this repository) and unpacked into a temporary directory.
Each case runs the suite (`unittest` discovery over its `tests/`, less three slow tests of
threads and primes) in a fresh interpreter and
reports the process CPU time of the test run alone: untraced, under CTracer in lines and in
arcs mode and, on 3.12 and later, under CMonitor in both modes, measuring the package's own
source files. Rounds are interleaved; medians are reported with the ratios to the untraced run.

Usage: python3 bench/bench_tracer_suite.py [--repeats N] [--sdist ARCHIVE]

--sdist takes the source distribution from a file fetched beforehand (say, on another machine
for an interpreter whose pip cannot reach the index); its sha256 is checked all the same.
"""
import argparse
import hashlib
import json
import pathlib
import platform
import statistics
import subprocess
import sys
import tarfile
import tempfile

PACKAGE = "more-itertools==11.2.1"
SDIST = "more_itertools-11.2.1.tar.gz"
SDIST_SHA256 = "cbf08fd0af284dc69718b9b76a8e6203df624d70209ea511e4219d350c856f63"

CHILD = r'''
import io, json, sys, time, unittest
root, mode, records_path = sys.argv[1], sys.argv[2], sys.argv[3]
sys.path.insert(0, root)
from tallyra.tracer import CFileDisposition, CTracer
import tallyra.tracer
source = root + "/more_itertools/"
cache = {}

def should_trace(filename, frame):
    if not filename.startswith(source):
        return None
    record = CFileDisposition()
    record.source_filename = filename
    record.trace = True
    record.file_tracer = None
    record.has_dynamic_filename = False
    return record

recorder = None
if mode != "untraced":
    kind, arcs = mode.split()
    recorder = getattr(tallyra.tracer, kind)()
    recorder.should_trace = should_trace
    recorder.data = {}
    recorder.should_trace_cache = cache
    recorder.file_tracers = {}
    recorder.trace_arcs = arcs == "arcs"
# Three tests of threads and primes take four fifths of the suite's time by themselves.
slow = {"tests.test_more.TestSerialize.test_concurrent_calls",
        "tests.test_more.TestConcurrentTee.test_concurrent_consumers",
        "tests.test_recipes.PrimeFunctionTests.test_primes"}

def cases(suite):
    for test in suite:
        if isinstance(test, unittest.TestSuite):
            yield from cases(test)
        elif test.id() not in slow:
            yield test

suite = unittest.TestSuite(
    cases(unittest.defaultTestLoader.discover(root + "/tests", top_level_dir=root)))
runner = unittest.TextTestRunner(stream=io.StringIO(), verbosity=0)
start = time.process_time()
# CTracer on the main thread only: its threads would share one `current` slot, mixing their
# records. CMonitor sees every thread, and records their lines correctly.
if recorder is not None:
    recorder.start()
result = runner.run(suite)
if recorder is not None:
    recorder.stop()
elapsed = time.process_time() - start
records = 0
if recorder is not None:
    records = sum(len(v) for v in recorder.data.values())
    with open(records_path, "w") as out:
        json.dump({name: sorted(map(repr, keys)) for name, keys in recorder.data.items()}, out)
print(json.dumps({"seconds": elapsed, "tests": result.testsRun,
                  "failures": len(result.failures) + len(result.errors), "records": records}))
'''


def fetch(directory: pathlib.Path, given=None) -> pathlib.Path:
    archive = directory / SDIST
    if given is not None:
        archive.write_bytes(given.read_bytes())
    else:
        subprocess.run([sys.executable, "-m", "pip", "download", "-q", "--no-binary", ":all:",
                        "--no-deps", "--disable-pip-version-check", PACKAGE, "-d",
                        str(directory)], check=True)
    digest = hashlib.sha256(archive.read_bytes()).hexdigest()
    if digest != SDIST_SHA256:
        raise SystemExit(f"{SDIST}: sha256 {digest}, expected {SDIST_SHA256}")
    safe = {"filter": "data"} if hasattr(tarfile, "data_filter") else {}
    with tarfile.open(archive) as tar:
        tar.extractall(directory, **safe)
    return directory / SDIST[:-len(".tar.gz")]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=3)
    parser.add_argument("--sdist", type=pathlib.Path, default=None)
    options = parser.parse_args()
    import tallyra.tracer
    modes = ["untraced", "CTracer lines", "CTracer arcs"]
    if hasattr(tallyra.tracer, "CMonitor"):
        modes += ["CMonitor lines", "CMonitor arcs"]
    with tempfile.TemporaryDirectory(prefix="bench_tracer_suite_") as temp:
        root = fetch(pathlib.Path(temp), options.sdist)
        child = pathlib.Path(temp) / "child.py"
        child.write_text(CHILD)
        samples = {mode: [] for mode in modes}
        runs = {}
        for _ in range(options.repeats):
            for mode in modes:
                records = pathlib.Path(temp) / f"{mode.replace(' ', '_')}.json"
                done = subprocess.run([sys.executable, str(child), str(root), mode, str(records)],
                                      capture_output=True, text=True, check=True)
                run = json.loads(done.stdout.strip().splitlines()[-1])
                samples[mode].append(run["seconds"])
                runs[mode] = run
        print(f"-- tracer on more-itertools' suite, CPython {platform.python_version()} ({runs['untraced']['tests']} tests, "
              f"{runs['untraced']['failures']} failing untraced), process CPU time")
        base = statistics.median(samples["untraced"])
        for mode in modes:
            median = statistics.median(samples[mode])
            print(f"   {mode:<16} {median * 1e3:9.1f} ms  x{median / base:5.2f} of untraced"
                  f"  ({runs[mode]['records']} records, {runs[mode]['failures']} failing)")
        for kind in ("lines", "arcs"):
            if f"CMonitor {kind}" not in runs:
                continue
            found = [json.loads((pathlib.Path(temp) / f"{name}_{kind}.json").read_text())
                     for name in ("CTracer", "CMonitor")]
            differing = {name: (sorted(set(found[0].get(name, ())) - set(found[1].get(name, ()))),
                                sorted(set(found[1].get(name, ())) - set(found[0].get(name, ()))))
                         for name in set(found[0]) | set(found[1])}
            differing = {pathlib.Path(name).name: d for name, d in differing.items() if d != ([], [])}
            print(f"   {kind}: records differing between the recorders (only CTracer, only "
                  f"CMonitor; CMonitor's own include other threads'): {differing or 'none'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
