"""Every public function called from 8 threads at once, each thread on its own inputs and on
inputs the threads share, gives the results of sequential calls; on a free-threaded
interpreter importing the modules leaves the GIL off. The threads meet at a barrier before
each round, so their calls overlap however the machine is loaded (a result differs only if
a call is unsafe, not if it is slow)."""
import os
import subprocess
import sys
import sysconfig
import textwrap
import threading

import numpy as np
import pytest

from lumora.ext import _strell, quenta, zarvex

THREADS = 8
ROUNDS = 6
MODULES = ["lumora.ext.zarvex", "lumora.ext.quenta", "lumora.ext._strell", "kelvra.h5fd",
           "tallyra.tracer"]
FREE_THREADED = bool(sysconfig.get_config_var("Py_GIL_DISABLED"))


@pytest.mark.skipif(not FREE_THREADED, reason="the interpreter has a GIL")
def test_importing_every_module_leaves_the_gil_off():
    # A fresh interpreter without PYTHON_GIL, so that a module not declaring itself safe
    # would turn the GIL on (and warn, which -W error makes fatal).
    env = {k: v for k, v in os.environ.items() if k != "PYTHON_GIL"}
    program = "import importlib, sys\n" + "".join(
        f"importlib.import_module({m!r})\n" for m in MODULES) + "print(sys._is_gil_enabled())"
    result = subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-c", program],
                            capture_output=True, text=True, env=env, timeout=120)
    assert (result.returncode, result.stdout.strip()) == (0, "False"), result.stderr


def cif_text(k):
    rows = "".join(f"{i} 'atom {i}' {i * 0.5 + k:.2f} \"q {k}\"\n" for i in range(400 + 37 * k))
    return (f"data_block{k}\nloop_\n_a.id\n_a.name\n_a.x\n_a.q\n{rows}"
            f";\nsemicolon text {k}\n;\n").encode()


def inputs():
    rng = np.random.default_rng(28)
    frames = [rng.poisson(15.0, size=(160 + 7 * k, 123)).astype(np.int32) for k in range(THREADS)]
    for k, frame in enumerate(frames):  # every byte-offset form, and TY5 exception forms
        frame.flat[k::97] = rng.integers(-2**31, 2**31, size=frame.flat[k::97].size)
    wide = [f.astype(np.int64) * (1 << 20) for f in frames]
    images = [(f % 65536).astype(np.uint32) for f in frames]
    return {
        "dec_cbf": (quenta.dec_cbf, [quenta.comp_cbf(f).tobytes() for f in wide]),
        "dec_cbf32": (quenta.dec_cbf32, [quenta.comp_cbf32(f).tobytes() for f in frames]),
        "comp_cbf": (quenta.comp_cbf, wide),
        "comp_cbf32": (quenta.comp_cbf32, frames),
        # Any bytes are a TY5 stream; 0xFE starts an exception form, which prints.
        "dec_TY5": (quenta.dec_TY5, [rng.integers(0, 256, 4000 + k, np.uint8).tobytes()
                                     for k in range(THREADS)]),
        "split_tokens": (_strell.split_tokens, [cif_text(k) for k in range(THREADS)]),
        "split_tokens bytearray": (_strell.split_tokens,
                                   [bytearray(cif_text(k)) for k in range(THREADS)]),
        "compress_pck": (zarvex.compress_pck, images),
        "uncompress_pck": (zarvex.uncompress_pck, [zarvex.compress_pck(im) for im in images]),
    }


def same(a, b):
    if isinstance(a, np.ndarray):
        return isinstance(b, np.ndarray) and a.dtype == b.dtype and np.array_equal(a, b)
    return a == b


def run_in_threads(call, count=THREADS, rounds=ROUNDS):
    """call(thread, round) on `count` threads that start each round together; the results by
    thread, and the exceptions the calls raised."""
    barrier = threading.Barrier(count)
    results = [[] for _ in range(count)]
    failures = []

    def work(t):
        try:
            for r in range(rounds):
                barrier.wait()
                results[t].append(call(t, r))
        except Exception as exc:  # reported by the caller, with the thread's index
            failures.append((t, exc))
            barrier.abort()

    threads = [threading.Thread(target=work, args=(t,)) for t in range(count)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    return results, failures


CASES = inputs()


@pytest.mark.parametrize("name", list(CASES))
def test_eight_threads_at_once_give_the_sequential_results(name, capsys):
    function, items = CASES[name]
    expected = [function(item) for item in items]
    # Rounds alternate between each thread's own input and one input that all threads share.
    results, failures = run_in_threads(
        lambda t, r: function(items[t if r % 2 == 0 else r % len(items)]))
    capsys.readouterr()  # dec_TY5 and uncompress_pck print; only the results matter here
    assert not failures
    for t, got in enumerate(results):
        for r, result in enumerate(got):
            want = expected[t if r % 2 == 0 else r % len(items)]
            assert same(result, want), (name, t, r)


RECORDED = """
def work(n):
    total = 0
    for i in range(n):
        if i % 3:
            total += i
        else:
            total -= 1
    return total
"""

# Runs in a fresh interpreter so that a crash of a recorder fails this case instead of the run.
RECORDER_PROGRAM = """
import importlib.util, sys, threading
sys.path.insert(0, {support!r})
from tracer_support.driver import Program, TraceSession, disposition
from tallyra.tracer import CTracer
import pathlib
program = Program(pathlib.Path({directory!r}), {source!r})
arcs = {arcs!r}

def sequential():
    session = TraceSession(arcs=arcs)
    session.measure(program)
    for n in range(8):
        session.run(program.work, 40 + n)
    return session.records(program)

def ctracers():
    # One CTracer per thread over one data dictionary and one cache, as the Python side has it.
    shared = TraceSession(arcs=arcs)
    shared.measure(program)
    barrier = threading.Barrier(8)
    def work(n):
        tracer = shared.thread_tracer()
        barrier.wait()
        tracer.start()
        try:
            for _ in range(20):
                program.work(40 + n)
        finally:
            tracer.stop()
    threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
    for t in threads: t.start()
    for t in threads: t.join()
    return shared.records(program)

def cmonitor():
    from tallyra.tracer import CMonitor
    session = TraceSession(arcs=arcs, recorder=CMonitor)
    session.measure(program)
    barrier = threading.Barrier(8)
    def work(n):
        barrier.wait()
        for _ in range(20):
            program.work(40 + n)
    def run():
        threads = [threading.Thread(target=work, args=(n,)) for n in range(8)]
        for t in threads: t.start()
        for t in threads: t.join()
    session.run(run)
    return session.records(program)

expected = sequential()
for _ in range(5):
    got = {{"CTracer": ctracers, "CMonitor": cmonitor}}[{recorder!r}]()
    assert got == expected, (sorted(got ^ expected))
print("same")
"""


@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
@pytest.mark.parametrize("recorder", ["CTracer", "CMonitor"])
def test_recorders_over_eight_threads_record_what_sequential_runs_do(recorder, arcs, tmp_path):
    if recorder == "CMonitor" and sys.version_info < (3, 12):
        pytest.skip("CMonitor needs the monitoring API (3.12+)")
    program = RECORDER_PROGRAM.format(
        support=os.path.dirname(__file__), directory=str(tmp_path),
        source=textwrap.dedent(RECORDED), arcs=arcs, recorder=recorder)
    result = subprocess.run([sys.executable, "-c", program], capture_output=True, text=True,
                            timeout=300)
    assert (result.returncode, result.stdout.strip()) == (0, "same"), result.stderr[-3000:]
