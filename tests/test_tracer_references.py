"""CTracer's references: many traced calls leak nothing, and cycles through it are collected."""
import gc
import sys
import weakref

import pytest

from tallyra.tracer import CFileDisposition, CTracer

from tracer_support.driver import TraceSession, disposition, feed
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import FRAMES, GENERATOR, LOOP
from tracer_support.python_side import FileTracer, Identity


# ---------------------------------------------------------------------------------------------
# References

LEAK = "# padding, so that line numbers are not small cached ints\n" * 300 + LOOP + GENERATOR


def leak_workload(kind, make_program):
    program = make_program(LEAK)
    session = TraceSession(arcs=kind != "lines")
    record = session.measure(program)
    if kind == "plugin":
        record.file_tracer = FileTracer(then=(400, 402))
        session.tracer.file_tracers = {}

    def batch():
        for _ in range(100):
            program.total(5)
            program.consume()

    if kind == "contexts":
        identity = Identity()
        session.tracer.concur_id_func = lambda: identity
    if kind == "tracer_call":
        frame, _ = make_program(FRAMES).caller()
        session.dispositions[frame.f_code.co_filename] = disposition(program.path)
        feed(session.tracer, frame, "call")

        def batch():  # noqa: F811
            for number in range(300):
                feed(session.tracer, frame, "line", 400 + number % 7)
        return session, record, batch
    return session, record, lambda: session.run(batch)


class Driver:
    """A Python side that hands the tracer its own bound methods: a reference cycle."""

    def __init__(self, program):
        self.program = program
        self.record = disposition(program.path)
        self.tracer = CTracer()
        self.tracer.should_trace = self.should_trace
        self.tracer.check_include = self.check_include
        self.tracer.warn = self.warn
        self.tracer.concur_id_func = self.concur_id
        self.tracer.data = {}
        self.tracer.should_trace_cache = {}
        self.tracer.file_tracers = {}
        self.tracer.trace_arcs = True
        self.identity = Identity()

    def should_trace(self, filename, frame):
        return self.record if filename == self.program.path else None

    def check_include(self, filename, frame):
        return True

    def warn(self, message):
        pass

    def concur_id(self):
        return self.identity

    def measure(self):
        self.tracer.start()
        try:
            self.program.total(3)
        finally:
            self.tracer.stop()


def test_a_tracer_in_a_reference_cycle_is_collected(make_program):
    program = make_program(LEAK)

    def drop_drivers(count):
        alive = []
        for _ in range(count):
            driver = Driver(program)
            driver.measure()
            assert driver.tracer.data[program.path]
            assert driver.tracer.data in gc.get_referents(driver.tracer)
            alive.append(weakref.ref(driver))
        del driver
        gc.collect()
        return alive

    drop_drivers(500)  # warm-up: the interpreter's free lists and caches fill
    blocks_before = sys.getallocatedblocks()
    alive = drop_drivers(500)
    assert [ref for ref in alive if ref() is not None] == []
    del alive
    assert sys.getallocatedblocks() - blocks_before < 200  # a leaked driver holds dozens


def test_a_disposition_in_a_cycle_through_its_file_tracer_is_collected():
    class Tracer:
        pass

    alive = []
    for _ in range(1000):
        record = CFileDisposition()
        record.file_tracer = Tracer()
        record.file_tracer.disposition = record
        alive.append(weakref.ref(record.file_tracer))  # lives exactly as long as the cycle
    del record
    gc.collect()
    assert [ref for ref in alive if ref() is not None] == []


@pytest.mark.parametrize("kind", ["lines", "arcs", "plugin", "contexts", "tracer_call"])
def test_many_traced_calls_leak_no_references(make_program, kind):
    session, record, run = leak_workload(kind, make_program)
    run()
    file_dict = session.data[record.source_filename]
    recorded = list(file_dict)

    def reference_counts():
        return [sys.getrefcount(x) for x in (session.tracer, record, file_dict, *recorded)]

    counts_before = reference_counts()
    gc.collect()
    blocks_before = sys.getallocatedblocks()
    for _ in range(10):
        run()
    gc.collect()
    blocks_after = sys.getallocatedblocks()
    assert list(file_dict) == recorded
    assert reference_counts() == counts_before
    # Leaking one object per event would show as thousands of blocks.
    assert blocks_after - blocks_before < 200
