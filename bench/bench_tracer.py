"""The recorders' cost on a CPU-bound pure-Python workload, side by side with their baselines.

Cases, run interleaved in one process: the workload untraced; under an empty native trace
function (compiled here, into a temporary directory, with the interpreter's own C compiler
and flags: the floor of the trace mechanism itself); under CTracer in lines and in arcs mode;
on 3.12 and later under CMonitor in lines and in arcs mode; and under a pure-Python
sys.settrace line collector (what a user would otherwise write).

The workload (calls, loops, a generator, a recursive function, method calls) is written to a
temporary module whose code sits below line 400, as in an ordinary source file, so that line
numbers are not the interpreter's cached small ints.

Targets: CTracer's lines mode at most 1.35x and arcs mode at most 2.0x the time under the
empty native trace function; lines mode at least 1.4x faster than the pure-Python collector;
CMonitor's lines mode at most 1.2x and arcs mode at most 1.3x the untraced time (from 3.14 on,
whose branch events say which way a branch went, 1.10x and 1.15x). The records of both
recorders are compared too. The rows are headed by the interpreter's version.

Usage: python3 bench/bench_tracer.py [--repeats N] [--compare-with OTHER_TRACER_SO]

--compare-with adds CTracer rows of another build of the module (say, of an earlier commit,
built with `LUMORA_PARTS=tracer pip install --target DIR .`), run interleaved with this one's,
so that a change of the per-line cost shows in one run.
"""
import argparse
import importlib.util
import pathlib
import platform
import subprocess
import sys
import sysconfig
import tempfile
import textwrap

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
from timing import check_target, interleaved_medians, report  # noqa: E402

import tallyra.tracer  # noqa: E402
from tallyra.tracer import CFileDisposition, CTracer  # noqa: E402

CMonitor = getattr(tallyra.tracer, "CMonitor", None)  # 3.12 and later

WORKLOAD = '''
def fib(n):
    if n < 2:
        return n
    return fib(n - 1) + fib(n - 2)


def squares(n):
    for i in range(n):
        yield i * i


def classify(values):
    total = 0
    for v in values:
        if v % 3 == 0:
            total += v
        elif v % 3 == 1:
            total -= 1
        else:
            total ^= v
    return total


class Point:
    def __init__(self, x, y):
        self.x = x
        self.y = y

    def moved(self, step):
        return Point(self.x + step, self.y - step)

    def norm1(self):
        return abs(self.x) + abs(self.y)


def walk(steps):
    p = Point(0, 0)
    for i in range(steps):
        p = p.moved(i & 3)
    return p.norm1()


def work():
    acc = 0
    for _ in range(40):
        acc += fib(16)
        acc += sum(squares(400))
        acc += classify(range(1500))
        acc += walk(600)
    return acc
'''

EMPTY_TRACE_C = r'''
#include <Python.h>

static int empty_trace(PyObject *obj, PyFrameObject *frame, int what, PyObject *arg) {
    (void)obj; (void)frame; (void)what; (void)arg;
    return 0;
}

static PyObject *install(PyObject *self, PyObject *unused) {
    (void)self; (void)unused;
    PyEval_SetTrace(empty_trace, NULL);
    Py_RETURN_NONE;
}

static PyObject *uninstall(PyObject *self, PyObject *unused) {
    (void)self; (void)unused;
    PyEval_SetTrace(NULL, NULL);
    Py_RETURN_NONE;
}

static PyMethodDef methods[] = {
    {"install", install, METH_NOARGS, NULL},
    {"uninstall", uninstall, METH_NOARGS, NULL},
    {NULL, NULL, 0, NULL},
};

static struct PyModuleDef module = {PyModuleDef_HEAD_INIT, "_empty_trace", NULL, -1, methods};

PyMODINIT_FUNC PyInit__empty_trace(void) { return PyModule_Create(&module); }
'''


def load_module(path: pathlib.Path, name: str):
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


def build_empty_trace(directory: pathlib.Path):
    """Compiles the empty native trace function with the compiler and flags the interpreter
    was built with, and imports it."""
    source = directory / "_empty_trace.c"
    source.write_text(EMPTY_TRACE_C)
    target = directory / ("_empty_trace" + sysconfig.get_config_var("EXT_SUFFIX"))
    compiler = sysconfig.get_config_var("CC").split()
    flags = ["-O2", "-fPIC", "-shared", "-I", sysconfig.get_paths()["include"]]
    subprocess.run([*compiler, *flags, str(source), "-o", str(target)], check=True)
    return load_module(target, "_empty_trace")


def make_tracer(path: str, arcs: bool, recorder=CTracer, disposition_type=CFileDisposition):
    # A recorder of another build reads only that build's dispositions.
    measured = disposition_type()
    measured.source_filename = path
    measured.trace = True
    measured.file_tracer = None
    measured.has_dynamic_filename = False
    tracer = recorder()
    tracer.should_trace = lambda filename, frame: measured if filename == path else None
    tracer.data = {}
    tracer.should_trace_cache = {}
    tracer.file_tracers = {}
    tracer.trace_arcs = arcs
    return tracer


def make_python_collector(path: str):
    """A plain sys.settrace line collector: a set of line numbers per measured file."""
    data = {}

    def global_trace(frame, event, arg):
        filename = frame.f_code.co_filename
        if filename != path:
            return None
        lines = data.setdefault(filename, set())

        def local_trace(frame, event, arg):
            if event == "line":
                lines.add(frame.f_lineno)
            return local_trace
        return local_trace

    return global_trace, data


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repeats", type=int, default=15)
    parser.add_argument("--compare-with", type=pathlib.Path, default=None)
    options = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="bench_tracer_") as temp:
        directory = pathlib.Path(temp)
        empty_trace = build_empty_trace(directory)
        program_path = directory / "workload.py"
        program_path.write_text("# ordinary module header\n" * 400 + textwrap.dedent(WORKLOAD))
        program = load_module(program_path, "workload")
        path = str(program_path)
        expected = program.work()

        lines_tracer = make_tracer(path, arcs=False)
        arcs_tracer = make_tracer(path, arcs=True)
        collector, collected = make_python_collector(path)
        results = {}

        def untraced():
            results["untraced"] = program.work()

        def empty_native():
            empty_trace.install()
            try:
                results["empty"] = program.work()
            finally:
                empty_trace.uninstall()

        def run_ctracer(tracer, key):
            tracer.start()
            try:
                results[key] = program.work()
            finally:
                tracer.stop()

        def python_collector():
            sys.settrace(collector)
            try:
                results["python"] = program.work()
            finally:
                sys.settrace(None)

        cases = {
            "untraced": untraced,
            "empty native trace function": empty_native,
            "CTracer lines": lambda: run_ctracer(lines_tracer, "lines"),
            "CTracer arcs": lambda: run_ctracer(arcs_tracer, "arcs"),
        }
        if options.compare_with is not None:
            # Each beside this build's row of the same mode: a case's place in the round
            # moves its time by a few percent.
            other = load_module(options.compare_with, "other_build.tracer")
            other_lines = make_tracer(path, False, other.CTracer, other.CFileDisposition)
            other_arcs = make_tracer(path, True, other.CTracer, other.CFileDisposition)
            cases = {
                "untraced": untraced,
                "empty native trace function": empty_native,
                "CTracer lines": cases["CTracer lines"],
                "other build's CTracer lines": lambda: run_ctracer(other_lines, "other lines"),
                "other build's CTracer arcs": lambda: run_ctracer(other_arcs, "other arcs"),
                "CTracer arcs": cases["CTracer arcs"],
            }
        cases["pure-Python settrace collector"] = python_collector
        if CMonitor is not None:
            monitor_lines = make_tracer(path, arcs=False, recorder=CMonitor)
            monitor_arcs = make_tracer(path, arcs=True, recorder=CMonitor)
            cases["CMonitor lines"] = lambda: run_ctracer(monitor_lines, "monitor lines")
            cases["CMonitor arcs"] = lambda: run_ctracer(monitor_arcs, "monitor arcs")
        medians = interleaved_medians(cases, repeats=options.repeats)

        assert all(value == expected for value in results.values()), results
        ctracer_lines = set(lines_tracer.data[path])
        assert ctracer_lines == collected[path], ctracer_lines ^ collected[path]
        assert all(type(a) is int and type(b) is int for a, b in arcs_tracer.data[path])

        report(f"tracer: one run of the workload, CPython {platform.python_version()}", medians,
               "untraced")
        floor = medians["empty native trace function"]
        ok = check_target("lines / empty native", medians["CTracer lines"] / floor, 1.35)
        ok &= check_target("arcs / empty native", medians["CTracer arcs"] / floor, 2.0)
        ok &= check_target("python collector / lines",
                           medians["pure-Python settrace collector"] / medians["CTracer lines"],
                           1.4, at_most=False)
        print(f"   lines recorded: {len(ctracer_lines)}, arcs recorded: "
              f"{len(arcs_tracer.data[path])}")
        if CMonitor is not None:
            assert set(monitor_lines.data[path]) == ctracer_lines
            assert set(monitor_arcs.data[path]) == set(arcs_tracer.data[path])
            untraced_time = medians["untraced"]
            lines_limit, arcs_limit = (1.10, 1.15) if sys.version_info >= (3, 14) else (1.2, 1.3)
            ok &= check_target("CMonitor lines / untraced",
                               medians["CMonitor lines"] / untraced_time, lines_limit)
            ok &= check_target("CMonitor arcs / untraced",
                               medians["CMonitor arcs"] / untraced_time, arcs_limit)
            print("   CMonitor records equal CTracer's")
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
