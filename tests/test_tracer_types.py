"""CTracer and CFileDisposition: the module, the types, their attributes and controls."""
import gc
import sys

import pytest

import tallyra.tracer as tracer_module
from tallyra.tracer import CFileDisposition, CTracer

from tracer_support.driver import TraceSession
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)


# ---------------------------------------------------------------------------------------------
# The module, the types and their attributes

TRACER_ATTRIBUTES = [
    ("should_trace", "Function indicating whether to trace a file."),
    ("check_include", "Function indicating whether to include a file."),
    ("warn", "Function for issuing warnings."),
    ("concur_id_func", "Function for determining concurrency context"),
    ("data", "The raw dictionary of trace data."),
    ("file_tracers", "Mapping from file name to plugin name."),
    ("should_trace_cache", "Dictionary caching should_trace results."),
    ("trace_arcs", "Should we trace arcs, or just lines?"),
    ("should_start_context", "Function for starting contexts."),
    ("switch_context", "Function for switch to a new context."),
]
DISPOSITION_ATTRIBUTES = [
    (name, "") for name in ("original_filename", "canonical_filename", "source_filename", "trace",
                            "reason", "file_tracer", "has_dynamic_filename")
]


def member_names(cls):
    return [name for name, value in vars(cls).items() if type(value).__name__ == "member_descriptor"]


def test_module_and_types_are_named_and_documented():
    assert tracer_module.__name__ == "tallyra.tracer"
    assert tracer_module.__doc__ == "Fast tallyra tracer."
    assert (CTracer.__module__, CTracer.__name__, CTracer.__doc__) == (
        "tallyra", "CTracer", "CTracer objects")
    assert (CFileDisposition.__module__, CFileDisposition.__name__, CFileDisposition.__doc__) == (
        "tallyra", "CFileDispositionType", "CFileDisposition objects")
    assert member_names(CTracer) == [name for name, _ in TRACER_ATTRIBUTES]
    assert member_names(CFileDisposition) == [name for name, _ in DISPOSITION_ATTRIBUTES]
    assert CTracer.start.__doc__ == "Start the tracer"
    assert CTracer.stop.__doc__ == "Stop the tracer"
    assert CTracer.get_stats.__doc__ == "Get statistics about the tracing"
    # Both take part in cyclic garbage collection and can be subclassed.
    assert gc.is_tracked(CTracer()) and gc.is_tracked(CFileDisposition())
    assert type("SubTracer", (CTracer,), {})().get_stats() is None
    assert type("SubDisposition", (CFileDisposition,), {})().trace is None


def test_cmonitor_exists_where_the_monitoring_api_does():
    assert hasattr(tracer_module, "CMonitor") == hasattr(sys, "monitoring")


@pytest.mark.parametrize("cls,name,doc", [(CTracer, n, d) for n, d in TRACER_ATTRIBUTES]
                         + [(CFileDisposition, n, d) for n, d in DISPOSITION_ATTRIBUTES])
def test_attribute_reads_none_until_set_and_deleting_unsets_it(cls, name, doc):
    assert getattr(cls, name).__doc__ == doc
    instance = cls()
    assert getattr(instance, name) is None
    value = object()
    setattr(instance, name, value)
    assert getattr(instance, name) is value
    delattr(instance, name)
    assert getattr(instance, name) is None


def test_controls_of_a_tracer_that_never_ran():
    tracer = CTracer()
    assert tracer.get_stats() is None
    assert tracer.stop() is None
    assert tracer.stop(1, 2) is None  # positional arguments are ignored
    assert sys.gettrace() is None
    assert tracer.start("ignored") is tracer
    assert sys.gettrace() is tracer
    tracer.stop()
    assert sys.gettrace() is None


def test_a_subclass_that_skips_the_base_init_still_traces(make_program):
    class Configured(CTracer):
        def __init__(self):  # no super().__init__()
            self.trace_arcs = False

    program = make_program("def one():\n    return 1\n")
    session = TraceSession()
    session.measure(program)
    tracer = Configured()
    for name in ("should_trace", "data", "should_trace_cache"):
        setattr(tracer, name, getattr(session.tracer, name))
    tracer.start()
    try:
        program.one()
    finally:
        tracer.stop()
    assert set(tracer.data[program.path]) == {2}
