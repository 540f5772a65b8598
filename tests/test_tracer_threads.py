"""CTracer and threads: the tracer start() hands back, a tracer released on another thread."""
import gc
import sys
import threading

from tracer_support.driver import TraceSession
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import LOOP
from tracer_support.python_side import sentinel_trace


# ---------------------------------------------------------------------------------------------
# Threads

def test_the_result_of_start_traces_other_threads(make_program):
    program = make_program(LOOP)
    session = TraceSession()
    session.measure(program)
    hook = session.tracer.start()
    session.tracer.stop()
    threading.settrace(hook)
    worker = threading.Thread(target=program.total, args=(4,))
    worker.start()
    worker.join()
    threading.settrace(None)
    assert session.records(program) == program.lines("init", "for", "add", "ret")


def test_releasing_a_running_tracer_leaves_another_trace_function_alone(make_program):
    # A tracer started on a thread that ends without stopping it is released later, on this
    # thread, where another tracer and then a Python trace function are installed.
    left_running = []

    def start_and_end():
        tracer = TraceSession().tracer
        tracer.start()
        left_running.append(tracer)

    for installed in ("tracer", "function"):
        worker = threading.Thread(target=start_and_end)
        worker.start()
        worker.join()
        other = TraceSession().tracer
        if installed == "tracer":
            other.start()
        else:
            sys.settrace(sentinel_trace)
        try:
            left_running.clear()
            gc.collect()
            now = sys.gettrace()
        finally:
            other.stop()
            sys.settrace(None)
        assert now is (other if installed == "tracer" else sentinel_trace)
