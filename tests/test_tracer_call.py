"""Calling a CTracer from Python, as a trace function: its events and arguments."""
import sys

import pytest

from tracer_support.driver import TraceSession, feed
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import FRAMES
from tracer_support.python_side import raising, sentinel_trace


@pytest.fixture
def frames(make_program):
    """The FRAMES program and the frame of its caller, which the tests feed events for."""
    program = make_program(FRAMES)
    outer, _ = program.caller()
    return program, outer


# ---------------------------------------------------------------------------------------------
# The Python-callable path

@pytest.mark.parametrize("event,replaces", [
    ("call", True), ("exception", False), ("line", False), ("return", False),
    ("c_call", False), ("c_exception", False), ("c_return", False), ("bogus", False),
    ("cäll", False), ("call\0", False),
])
def test_tracer_call_events_and_thread_trace_replacement(frames, event, replaces):
    program, outer = frames
    session = TraceSession()
    session.measure(program)
    tracer = session.tracer
    sys.settrace(sentinel_trace)
    result = tracer(outer, event, None); installed = sys.gettrace(); sys.settrace(None)  # noqa: E702
    assert result is tracer
    assert installed is (tracer if replaces else sentinel_trace)
    assert session.data == ({program.path: {}} if event == "call" else {})


def test_tracer_call_replaces_the_thread_trace_even_when_the_call_event_fails(frames):
    program, outer = frames
    session = TraceSession()
    session.tracer.should_trace = raising
    sys.settrace(sentinel_trace)
    installed = None
    try:
        session.tracer(outer, "call", None)
    except LookupError:
        # Nothing but C calls until the tracer is off again: it would fail every call event.
        installed = sys.gettrace(); sys.settrace(None)  # noqa: E702
    assert installed is session.tracer


@pytest.mark.parametrize("lineno,recorded", [(42, 42), (0, None), (-3, None)])
def test_tracer_call_lineno_sets_the_line_for_the_event_only(frames, lineno, recorded):
    program, outer = frames
    session = TraceSession()
    session.measure(program)
    line_before = outer.f_lineno
    feed(session.tracer, outer, "call")
    assert feed(session.tracer, outer, "line", lineno) is session.tracer
    assert outer.f_lineno == line_before
    assert session.records(program) == {recorded or line_before}


def test_tracer_call_lineno_is_what_the_python_side_sees_during_the_event(frames):
    program, outer = frames
    session = TraceSession()
    seen = []
    session.tracer.should_trace = lambda filename, frame: seen.append(frame.f_lineno)
    feed(session.tracer, outer, "call", 77)
    assert seen == [77] and outer.f_lineno != 77


@pytest.mark.parametrize("args,kwargs,error", [
    ((42, "line", None), {}, TypeError),
    (("frame", b"line", None), {}, TypeError),
    (("frame", "line"), {}, TypeError),
    (("frame", "line", None, 2 ** 31), {}, OverflowError),
    (("frame", "line", None), {"lineno": "7"}, TypeError),
    (("frame", "line", None), {"bogus": 1}, TypeError),
])
def test_tracer_call_argument_errors(frames, args, kwargs, error):
    program, outer = frames
    tracer = TraceSession().tracer
    args = tuple(outer if a == "frame" else a for a in args)
    with pytest.raises(error) as failure:
        tracer(*args, **kwargs)
    if error is TypeError and not kwargs:
        assert "Tracer_call" in str(failure.value)


def test_tracer_call_takes_keywords(frames):
    program, outer = frames
    session = TraceSession()
    session.measure(program)
    feed(session.tracer, outer, "call")
    assert session.tracer(frame=outer, event="line", arg=None, lineno=9) is session.tracer
    assert session.records(program) == {9}
