"""CTracer's frame stack: frames left by exceptions, deep recursion, unmeasured files,
the frame that starts the tracer, and a trace function saved and put back."""
import pytest

from tracer_support.driver import TraceSession, feed
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import FRAMES, TOP, entry


# ---------------------------------------------------------------------------------------------
# Frames left by exceptions

EXCEPTIONS = """
def fail(n):            # fdef
    if n:               # ftest
        raise ValueError(n)  # fraise
    return n            # fret
def guard():            # gdef
    try:                # gtry
        fail(1)         # gcall
    except ValueError:  # gexcept
        return "caught" # gcaught
"""


def test_frame_left_by_an_exception_gets_its_exit_arc_and_the_caller_goes_on(make_program):
    program = make_program(EXCEPTIONS)
    session = TraceSession(arcs=True)
    session.measure(program)
    assert session.run(program.guard) == "caught"
    line = program.line
    f, g = entry(program, "fdef"), entry(program, "gdef")
    assert session.records(program) == {
        (f, line("ftest")), (line("ftest"), line("fraise")), (line("fraise"), f),
        (g, line("gtry")), (line("gtry"), line("gcall")), (line("gcall"), line("gexcept")),
        (line("gexcept"), line("gcaught")), (line("gcaught"), g)}



@pytest.mark.parametrize("next_event_in", ["caller", "left frame"])
def test_pending_exit_is_closed_by_the_callers_next_event_only(make_program, next_event_in):
    # An interpreter that reports no return event for a frame left through an exception: the
    # caller's next event closes it. Any other event just forgets the pending exit; the
    # caller's line event then shows that the left frame's return never came, so its slot goes
    # without an exit arc and the caller's arc starts from the caller's own previous line.
    program = make_program(FRAMES)
    outer, inner = program.caller()
    assert inner.f_back is outer
    line = program.line
    session = TraceSession(arcs=True)
    session.measure(program)
    session.fix_mode()
    tracer = session.tracer
    k, c = entry(program, "kdef"), entry(program, "cdef")
    feed(tracer, outer, "call")
    feed(tracer, outer, "line", line("kcall"))
    feed(tracer, inner, "call")
    feed(tracer, inner, "line", line("cret"))
    feed(tracer, inner, "exception")
    if next_event_in == "left frame":
        feed(tracer, inner, "line", line("cret"))
    feed(tracer, outer, "line", line("kret"))
    common = {(k, line("kcall")), (c, line("cret"))}
    if next_event_in == "caller":
        assert session.records(program) == common | {(line("cret"), c), (line("kcall"), line("kret"))}
        feed(tracer, outer, "return")
        assert (line("kret"), k) in session.records(program)
    else:
        assert session.records(program) == common | {(line("cret"), line("cret")),
                                                      (line("kcall"), line("kret"))}


# ---------------------------------------------------------------------------------------------
# Stacks: deep recursion, unmeasured files, the first frames

RECURSION = """
def down(n):                # ddef
    if n == 0:              # dtest
        return 0            # dbase
    return down(n - 1) + 1  # drec
"""


@pytest.mark.parametrize("depth", [150, 250])
@pytest.mark.parametrize("recursion_measured", [True, False])
def test_recursion_deeper_than_the_stack_growth_stays_balanced(make_program, depth,
                                                               recursion_measured):
    recursion, top = make_program(RECURSION, "rec"), make_program(TOP, "top")
    session = TraceSession(arcs=True)
    session.measure(top)
    if recursion_measured:
        session.measure(recursion)
    assert session.run(top.top, recursion.down, depth) == depth
    t = entry(top, "tdef")
    assert session.records(top) == {(t, top.line("tcall")), (top.line("tcall"), top.line("tret")),
                                    (top.line("tret"), t)}
    d = entry(recursion, "ddef")
    line = recursion.line
    expected = {(d, line("dtest")), (line("dtest"), line("drec")), (line("drec"), d),
                (line("dtest"), line("dbase")), (line("dbase"), d)}
    assert session.records(recursion) == (expected if recursion_measured else set())


OUTER = """
def outer(f):           # odef
    a = f()             # ocall1
    b = f()             # ocall2
    return a + b        # oret
"""

INNER = """
def inner():            # idef
    return 1            # iret
def main(outer):        # mdef
    total = outer(inner)  # mcall
    return total        # mret
"""


@pytest.mark.parametrize("outer_disposition", [
    "not asked for", "None", "trace False", "trace 1", "trace 'yes'"])
def test_unmeasured_files_calling_measured_ones(make_program, outer_disposition):
    outer, inner = make_program(OUTER, "outer"), make_program(INNER, "inner")
    session = TraceSession(arcs=True)
    session.measure(inner)
    trace_values = {"trace False": False, "trace 1": 1, "trace 'yes'": "yes"}
    if outer_disposition == "None":
        session.dispositions[outer.path] = None
    elif outer_disposition in trace_values:
        session.measure(outer, trace=trace_values[outer_disposition])
    for _ in range(3):
        assert session.run(inner.main, outer.outer) == 2
    assert outer.path not in session.data
    i, m = entry(inner, "idef"), entry(inner, "mdef")
    line = inner.line
    assert session.records(inner) == {(i, line("iret")), (line("iret"), i), (m, line("mcall")),
                                      (line("mcall"), line("mret")), (line("mret"), m)}
    # One should_trace call per file name, whatever the number of calls into it.
    assert session.asked.count(inner.path) == 1 and session.asked.count(outer.path) == 1
    assert session.tracer.should_trace_cache[outer.path] is session.dispositions.get(outer.path)


STARTER = """
def starter(tracer):    # sdef
    tracer.start()      # sstart
    value = 1           # sline
    return value        # sret
"""


def test_the_frame_that_starts_the_tracer_is_not_measured(make_program):
    program = make_program(STARTER)
    session = TraceSession(arcs=True)
    session.measure(program)
    program.starter(session.tracer); session.tracer.stop()  # noqa: E702
    assert session.data == {}


# ---------------------------------------------------------------------------------------------
# A trace function saved and put back in an unmeasured frame

HELPERS = """
import sys
def plain(callee=None):
    saved = None
    if callee is not None:
        return callee()
def save_and_restore(callee=None):
    saved = sys.gettrace()
    sys.settrace(saved)
    if callee is not None:
        return callee()
def nested(callee=None):
    saved = sys.gettrace()
    sys.settrace(None)
    sys.settrace(saved)
    return plain(callee)
"""

CALLER = """
def f(helper, callee=None):     # fdef
    helper(callee)              # fcall
    a = 1                       # f1
    b = a + 1                   # f2
    return b                    # fret
def leaf():                     # ldef
    return 3                    # lret
def g(helper, with_callee):     # gdef
    first = f(helper, leaf if with_callee else None)  # gcall
    return first + f(helper)    # gret
"""


@pytest.mark.parametrize("arcs", [True, False], ids=["arcs", "lines"])
@pytest.mark.parametrize("with_callee", [False, True], ids=["returns", "calls a measured leaf"])
@pytest.mark.parametrize("helper", ["save_and_restore", "nested"])
@pytest.mark.parametrize("contexts", [False, True], ids=["", "context opened by the helper"])
def test_trace_function_saved_and_restored_in_an_unmeasured_frame(make_program, helper,
                                                                  with_callee, arcs, contexts):
    helpers, caller = make_program(HELPERS, "helpers"), make_program(CALLER, "caller")

    def traced(helper_name):
        session = TraceSession(arcs=arcs)
        session.measure(caller)
        if contexts:
            session.use_contexts(
                lambda frame: "ctx" if frame.f_code.co_filename == helpers.path else None)
        assert session.run(caller.g, getattr(helpers, helper_name), with_callee) == 4
        # The stack is balanced: a later call is measured from a clean start.
        session.run(caller.leaf)
        return session.data, session.contexts

    expected = traced("plain")
    assert expected[0][caller.path]  # the comparison is not between two empty records
    assert traced(helper) == expected
