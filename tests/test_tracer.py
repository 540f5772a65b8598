"""tallyra.tracer: CTracer records the lines or arcs that ran, per file, into `data`.

The traced programs are real Python code written into temporary module files, so that their
line numbers are known; tracer_support/driver.py is the small Python side that configures the
tracer the way the package's own Python code would.
"""
import asyncio
import gc
import json
import subprocess
import sys
import textwrap
import threading
import tracemalloc
import weakref

import pytest

import tallyra.tracer as tracer_module
from tallyra.tracer import CFileDisposition, CTracer

from tracer_support.driver import TraceSession, disposition, feed
from tracer_support.fixtures import make_program  # noqa: F401 (a fixture)
from tracer_support.reference import ReferenceCollector


@pytest.fixture(autouse=True)
def no_trace_left_behind():
    previous = sys.gettrace()
    yield
    sys.settrace(previous)
    threading.settrace(None)


def entry(program, marker):
    """The negative line that stands for the outside of the code starting at `marker`."""
    return -program.line(marker)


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


# ---------------------------------------------------------------------------------------------
# Lines and arcs of plain code

PLAIN = """
def add(a, b):          # def
    total = a + b       # sum
    if total > 100:     # test
        total = 100     # clamp
    return total        # ret
"""

LOOP = """
def total(n):           # def
    s = 0               # init
    for i in range(n):  # for
        s += i          # add
    return s            # ret
"""


def test_lines_mode_records_the_executed_lines_as_ints_with_none_values(make_program):
    program = make_program(PLAIN)
    session = TraceSession()
    session.measure(program)
    assert session.run(program.add, 1, 2) == 3
    file_dict = session.data[program.path]
    assert file_dict == dict.fromkeys(program.lines("sum", "test", "ret"))
    assert all(type(key) is int for key in file_dict)
    session.run(program.add, 3, 4)
    assert set(file_dict) == program.lines("sum", "test", "ret")
    assert list(session.data) == [program.path]


@pytest.mark.parametrize("source,call,expected", [
    (PLAIN, ("add", 1, 2), [("-def", "sum"), ("sum", "test"), ("test", "ret"), ("ret", "-def")]),
    (LOOP, ("total", 2), [("-def", "init"), ("init", "for"), ("for", "add"), ("add", "for"),
                          ("for", "ret"), ("ret", "-def")]),
])
def test_arcs_mode_records_entry_steps_and_exit(make_program, source, call, expected):
    program = make_program(source)
    session = TraceSession(arcs=True)
    session.measure(program)
    session.run(getattr(program, call[0]), *call[1:])

    def number(marker):
        return entry(program, marker[1:]) if marker.startswith("-") else program.line(marker)

    assert session.records(program) == {(number(a), number(b)) for a, b in expected}
    assert all(type(a) is int and type(b) is int for a, b in session.data[program.path])


GENERATOR = """
def numbers():          # def
    yield 1             # y1
    x = 2               # mid
    yield x             # y2
def consume():          # cdef
    return list(numbers())  # cret
"""


def test_generator_records_no_exit_at_a_yield_and_resumes_from_the_yield_line(make_program):
    program = make_program(GENERATOR)
    session = TraceSession(arcs=True)
    session.measure(program)
    assert session.run(program.consume) == [1, 2]
    line = program.line
    d, c = entry(program, "def"), entry(program, "cdef")
    # No (y1, -def) or (y2, -def) at the suspensions; (y1, mid) on resuming at the yield's line.
    assert session.records(program) == {
        (d, line("y1")), (line("y1"), line("mid")), (line("mid"), line("y2")), (line("y2"), d),
        (c, line("cret")), (line("cret"), c)}


ASYNC = """
import asyncio
async def pause():              # pdef
    await asyncio.sleep(0)      # psleep
    return 5                    # pret
async def main():               # mdef
    value = await pause()       # mawait
    return value + 1            # mret
"""


def test_coroutines_under_asyncio_suspend_without_exit_arcs(make_program):
    program = make_program(ASYNC)
    session = TraceSession(arcs=True)
    session.measure(program)
    assert session.run(asyncio.run, program.main()) == 6
    line = program.line
    p, m = entry(program, "pdef"), entry(program, "mdef")
    assert session.records(program) == {
        (p, line("psleep")), (line("psleep"), line("pret")), (line("pret"), p),
        (m, line("mawait")), (line("mawait"), line("mret")), (line("mret"), m)}


# ---------------------------------------------------------------------------------------------
# Every way a suspended frame is entered again

DRIVE = """
def drive(awaitable):
    try:
        awaitable.send(None)
    except StopIteration as stop:
        return stop.value
    raise AssertionError("suspended")
"""

REENTRY = {
    "next and send": """
def numbers():
    x = yield 1
    y = yield x + 1
    return y
def main():
    g = numbers()
    next(g)
    g.send(5)
    try:
        g.send(7)
    except StopIteration as stop:
        return stop.value
""",
    "throw into a yield": """
def guarded():
    try:
        yield 1
    except KeyError:
        yield "caught"
def main():
    g = guarded()
    next(g)
    result = g.throw(KeyError())
    g.close()
    return result
""",
    "throw into yield from, passed on": """
import sys
def inner():
    yield 1

def outer():
    try:
        yield from inner()
    except KeyError:
        yield "caught"
def main():
    g = outer()
    next(g)
    result = g.throw(KeyError())
    g.close()
    return result
""",
    "throw into yield from, answered by a return": """
def inner():
    try:
        yield 1
    except KeyError:
        return "inner caught"
def outer():
    value = yield from inner()
    yield value
def main():
    g = outer()
    next(g)
    result = g.throw(KeyError())
    for _ in g:
        pass
    return result
""",
    "throw into yield from an iterator object": """
class Items:
    def __iter__(self):
        return self
    def __next__(self):
        return 1
    def throw(self, *exception):
        raise StopIteration("from throw")
def outer():
    value = yield from Items()
    after = 2
    yield value
def main():
    g = outer()
    next(g)
    result = g.throw(KeyError())
    for _ in g:
        pass
    return result
""",
    "throw into a generator that never ran": """
def never():
    yield 1
def main():
    g = never()
    try:
        g.throw(KeyError())
    except KeyError:
        return "raised"
""",
    "close into a yield": """
def guarded():
    try:
        yield 1
    finally:
        done = 1
def main():
    g = guarded()
    next(g)
    g.close()
""",
    "close into yield from": """
def inner():
    try:
        yield 1
    finally:
        inner_done = 1
def outer():
    try:
        yield from inner()
    finally:
        outer_done = 2
def main():
    g = outer()
    next(g)
    g.close()
""",
    "await, send and throw": """
import types
@types.coroutine
def pause():
    value = yield "paused"
    return value
async def leaf():
    try:
        got = await pause()
    except KeyError:
        return "leaf caught"
    return got
async def top():
    result = await leaf()
    return result
def main():
    sent = top()
    sent.send(None)
    try:
        sent.send(5)
    except StopIteration as stop:
        first = stop.value
    thrown = top()
    thrown.send(None)
    try:
        thrown.throw(KeyError())
    except StopIteration as stop:
        return first, stop.value
""",
    "asyncio task cancelled in an await": """
import asyncio
async def worker(started):
    started.set()
    try:
        await asyncio.sleep(10)
    except asyncio.CancelledError:
        return "cancelled"
async def waiter(started):
    result = await worker(started)
    return result
async def sleeper():
    try:
        await asyncio.sleep(10)
    finally:
        cleaned = 1
async def amain():
    started = asyncio.Event()
    task = asyncio.ensure_future(waiter(started))
    await started.wait()
    task.cancel()
    plain = asyncio.ensure_future(sleeper())
    await asyncio.sleep(0)
    plain.cancel()
    try:
        await plain
    except asyncio.CancelledError:
        pass
    return await task
def main():
    return asyncio.run(amain())
""",
    "async generator asend, athrow and aclose": DRIVE + """
async def ticks():
    try:
        yield 1
        yield 2
    except KeyError:
        yield "caught"
    finally:
        done = 1
def main():
    agen = ticks()
    first = drive(agen.asend(None))
    second = drive(agen.asend(None))
    caught = drive(agen.athrow(KeyError()))
    drive(agen.aclose())
    return first, second, caught
""",
    "await on an async generator, thrown into": DRIVE + """
import types
@types.coroutine
def pause():
    yield "paused"
async def source():
    try:
        await pause()
        yield 1
    except KeyError:
        yield 2
async def reader(items):
    value = await items.asend(None)
    return value
def main():
    items = source()
    thrown = reader(items)
    thrown.send(None)
    try:
        thrown.throw(KeyError())
    except StopIteration as stop:
        value = stop.value
    drive(items.aclose())
    return value
""",
}


@pytest.mark.parametrize("per_task", [False, True], ids=["one stack", "a stack per task"])
@pytest.mark.parametrize("arcs", [True, False], ids=["arcs", "lines"])
@pytest.mark.parametrize("name", list(REENTRY))
def test_reentered_frames_match_a_per_frame_collector(make_program, name, arcs, per_task):
    # Twice in one run: a stack left unbalanced by the first run shows in the second.
    program = make_program(REENTRY[name])
    reference = ReferenceCollector(program.path)
    expected = reference.run(lambda: (program.main(), program.main()))
    session = TraceSession(arcs=arcs)
    session.measure(program)
    if per_task:
        session.tracer.concur_id_func = current_task_identity
    assert session.run(lambda: (program.main(), program.main())) == expected
    assert session.records(program) == (reference.arcs if arcs else reference.lines)
    assert list(session.data) == [program.path]


CLOSED_OUTSIDE_TRY = """
def numbers():              # ndef
    yield 1                 # nyield
def main():                 # mdef
    g = numbers()           # mgen
    next(g)                 # mnext
    g.close()               # mclose
"""


def test_closing_a_generator_suspended_outside_a_try(make_program):
    program = make_program(CLOSED_OUTSIDE_TRY)
    session = TraceSession(arcs=True)
    session.measure(program)
    session.run(program.main)
    line = program.line
    n, m = entry(program, "ndef"), entry(program, "mdef")
    expected = {(n, line("nyield")), (m, line("mgen")), (line("mgen"), line("mnext")),
                (line("mnext"), line("mclose")), (line("mclose"), m)}
    if sys.version_info < (3, 13):
        # GeneratorExit is thrown in at the yield, which the frame leaves.
        expected.add((line("nyield"), n))
    # From 3.13 on, the interpreter finishes a generator suspended outside any try block
    # without running it again: no event, so no exit arc.
    assert session.records(program) == expected


def test_throw_into_yield_from_resumes_at_the_yield_from_line(make_program):
    program = make_program(REENTRY["throw into yield from, passed on"])
    session = TraceSession(arcs=True)
    session.measure(program)
    session.run(program.main)
    assert program.source.splitlines()[4].startswith("def outer")
    assert (7, 8) in session.records(program) and (-5, 8) not in session.records(program)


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


FRAMES = """
import sys
def callee():                       # cdef
    return sys._getframe()          # cret
def caller():                       # kdef
    inner = callee()                # kcall
    return sys._getframe(), inner   # kret
"""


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

TOP = """
def top(down, n):           # tdef
    depth = down(n)         # tcall
    return depth            # tret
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


# ---------------------------------------------------------------------------------------------
# The Python side replacing what the tracer records into, while a measured frame runs

REPLACED = """
import json, sys
from tallyra.tracer import CFileDisposition, CTracer

class FileTracer:
    _tallyra_plugin = None
    def line_number_range(self, frame):
        return frame.f_lineno, frame.f_lineno

def should_trace(filename, frame):
    # Nothing outside the tracer holds a disposition or its file tracer.
    if filename != __file__:
        return None
    record = CFileDisposition()
    record.source_filename = filename
    record.trace = True
    record.file_tracer = FileTracer() if sys.argv[1] == "file tracer" else None
    record.has_dynamic_filename = False
    return record

class Plugin:
    _tallyra_plugin_name = "p"
FileTracer._tallyra_plugin = Plugin()

tracer = CTracer()
tracer.should_trace = should_trace
tracer.data = {}
tracer.should_trace_cache = {}
tracer.file_tracers = {}
tracer.trace_arcs = sys.argv[2] == "arcs"

def replace():
    what = sys.argv[1]
    if what == "data":
        tracer.data = {}
    elif what == "file dictionary":
        tracer.data[__file__] = {}
    elif what == "should_trace_cache":
        tracer.should_trace_cache = {}
    else:
        tracer.should_trace_cache[__file__].file_tracer = None

def victim():
    before = 1
    replace()
    junk = [bytearray(64) for _ in range(2000)]  # reuse the freed memory
    after = 2
    return before + after

def later():
    return 4

tracer.start()
victim()
later()
tracer.stop()
records = tracer.data.get(__file__, {})
print(json.dumps(sorted(repr(key) for key in records)))
"""


@pytest.mark.parametrize("arcs", ["arcs", "lines"])
@pytest.mark.parametrize("replaced", ["data", "file dictionary", "should_trace_cache",
                                      "file tracer"])
def test_replacing_what_a_running_frame_records_into_never_crashes(tmp_path, replaced, arcs):
    # In a child interpreter with the debug allocator, which fills freed memory: a write into
    # a freed dictionary crashes it.
    script = tmp_path / "replaced.py"
    script.write_text(textwrap.dedent(REPLACED))
    done = subprocess.run([sys.executable, "-X", "dev", str(script), replaced, arcs],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    records = json.loads(done.stdout)
    line = textwrap.dedent(REPLACED).splitlines().index("    return 4") + 1
    # The running frame kept its dictionary; the later call went to the data in place.
    assert (repr(line) if arcs == "lines" else repr((line, 1 - line))) in records


# ---------------------------------------------------------------------------------------------
# Failures of call events

def call_event_outcome(make_program, configure):
    program = make_program(FRAMES)
    outer, _ = program.caller()
    session = TraceSession()
    session.measure(program)
    configure(session, program)
    return lambda: feed(session.tracer, outer, "call")


def unset(field):
    def configure(session, program):
        delattr(session.dispositions[program.path], field)
    return configure


def should_trace_returning(value):
    def configure(session, program):
        session.tracer.should_trace = lambda filename, frame: value
    return configure


def raising(*args):
    raise LookupError("from the Python side")


@pytest.mark.parametrize("configure,error", [
    (unset("trace"), AttributeError),
    (unset("source_filename"), AttributeError),
    (unset("file_tracer"), AttributeError),
    (unset("has_dynamic_filename"), AttributeError),
    (should_trace_returning(42), TypeError),
    (lambda s, p: setattr(s.tracer, "should_trace", raising), LookupError),
    (lambda s, p: delattr(s.tracer, "should_trace"), TypeError),
    (lambda s, p: delattr(s.tracer, "data"), TypeError),
    (lambda s, p: setattr(s.tracer, "should_start_context", None), TypeError),
    (lambda s, p: setattr(s.tracer, "should_start_context", raising), LookupError),
])
def test_call_event_fails_with_the_failing_steps_exception(make_program, configure, error):
    event = call_event_outcome(make_program, configure)
    with pytest.raises(error):
        event()


def test_trace_function_failing_in_traced_code_raises_there(make_program):
    program = make_program(PLAIN)
    session = TraceSession()
    session.measure(program)
    session.tracer.should_trace = raising
    with pytest.raises(LookupError):
        session.run(program.add, 1, 2)


CONTAINERS = """
def callee():                       # cdef
    return 1                        # cret
def victim(replace):                # vdef
    replace()                       # vrep
    ran = []                        # vran
    try:                            # vtry
        callee()                    # vcall
    except TypeError as error:      # vexc
        ran.append(str(error))      # vapp
    finally:                        # vfin
        ran.append("finally")       # vfa
    return ran                      # vret
"""


@pytest.mark.parametrize("arcs", [True, False], ids=["arcs", "lines"])
def test_a_file_record_replaced_by_a_non_dict_fails_the_call_once_with_type_error(make_program,
                                                                                 arcs):
    program = make_program(CONTAINERS)
    session = TraceSession(arcs=arcs)
    session.measure(program)

    def replace():
        session.data[program.path] = []

    # The call into callee fails; the running frame keeps its own record, so its except and
    # finally run and are recorded.
    ran = session.run(program.victim, replace)
    assert ran == [f"the tracer's record of {program.path!r} must be a dictionary", "finally"]
    assert session.data[program.path] == []


def test_should_trace_cache_unset_by_should_trace_itself_is_a_type_error(make_program):
    program = make_program(CONTAINERS)
    session = TraceSession()
    session.measure(program)
    ask = session.tracer.should_trace

    def should_trace(filename, frame):
        session.tracer.should_trace_cache = None
        return ask(filename, frame)

    session.tracer.should_trace = should_trace
    with pytest.raises(TypeError, match="'should_trace_cache' must be a dictionary"):
        session.run(program.callee)


def test_check_include_unsetting_should_trace_cache_is_a_type_error(make_program):
    program = make_program(CONTAINERS)
    session = TraceSession()
    record = session.measure(program, file_tracer=FileTracer(sources=["dynamic.src"]),
                             dynamic=True)

    def check_include(filename, frame):
        session.tracer.should_trace_cache = None
        return True

    session.tracer.check_include = check_include
    with pytest.raises(TypeError, match="'should_trace_cache' must be a dictionary"):
        session.run(program.callee)
    assert record.trace is True  # a failing event, not a plug-in shut off


# ---------------------------------------------------------------------------------------------
# Measurement contexts

CONTEXTS = """
def leaf():             # ldef
    return 1            # lret
def test_case():        # cdef
    return leaf() + leaf()  # cret
def suite():            # sdef
    return test_case() + test_case()  # sret
"""


def test_contexts_start_at_a_call_end_at_its_return_and_do_not_nest(make_program):
    program = make_program(CONTEXTS)
    session = TraceSession()
    session.measure(program)
    consulted = []

    def should_start(frame):
        consulted.append(frame.f_code.co_name)
        return "ctx:" + frame.f_code.co_name if frame.f_code.co_name == "test_case" else None

    session.use_contexts(should_start)
    assert session.run(program.suite) == 4
    assert session.contexts == ["ctx:test_case", None, "ctx:test_case", None]
    assert consulted == ["suite", "test_case", "test_case"]  # never inside a context


def test_contexts_are_never_consulted_when_should_start_context_is_unset(make_program):
    program = make_program(CONTEXTS)
    session = TraceSession()
    session.measure(program)
    session.tracer.switch_context = session.contexts.append
    session.run(program.suite)
    assert session.contexts == []


# ---------------------------------------------------------------------------------------------
# The Python-callable path

def sentinel_trace(frame, event, arg):
    return None


@pytest.mark.parametrize("event,replaces", [
    ("call", True), ("exception", False), ("line", False), ("return", False),
    ("c_call", False), ("c_exception", False), ("c_return", False), ("bogus", False),
    ("cäll", False), ("call\0", False),
])
def test_tracer_call_events_and_thread_trace_replacement(make_program, event, replaces):
    program = make_program(FRAMES)
    outer, _ = program.caller()
    session = TraceSession()
    session.measure(program)
    tracer = session.tracer
    sys.settrace(sentinel_trace)
    result = tracer(outer, event, None); installed = sys.gettrace(); sys.settrace(None)  # noqa: E702
    assert result is tracer
    assert installed is (tracer if replaces else sentinel_trace)
    assert session.data == ({program.path: {}} if event == "call" else {})


def test_tracer_call_replaces_the_thread_trace_even_when_the_call_event_fails(make_program):
    program = make_program(FRAMES)
    outer, _ = program.caller()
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
def test_tracer_call_lineno_sets_the_line_for_the_event_only(make_program, lineno, recorded):
    program = make_program(FRAMES)
    outer, _ = program.caller()
    session = TraceSession()
    session.measure(program)
    line_before = outer.f_lineno
    feed(session.tracer, outer, "call")
    assert feed(session.tracer, outer, "line", lineno) is session.tracer
    assert outer.f_lineno == line_before
    assert session.records(program) == {recorded or line_before}


def test_tracer_call_lineno_is_what_the_python_side_sees_during_the_event(make_program):
    program = make_program(FRAMES)
    outer, _ = program.caller()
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
def test_tracer_call_argument_errors(make_program, args, kwargs, error):
    program = make_program(FRAMES)
    outer, _ = program.caller()
    tracer = TraceSession().tracer
    args = tuple(outer if a == "frame" else a for a in args)
    with pytest.raises(error) as failure:
        tracer(*args, **kwargs)
    if error is TypeError and not kwargs:
        assert "Tracer_call" in str(failure.value)


def test_tracer_call_takes_keywords(make_program):
    program = make_program(FRAMES)
    outer, _ = program.caller()
    session = TraceSession()
    session.measure(program)
    feed(session.tracer, outer, "call")
    assert session.tracer(frame=outer, event="line", arg=None, lineno=9) is session.tracer
    assert session.records(program) == {9}


# ---------------------------------------------------------------------------------------------
# File-tracer plug-ins

PLUGGED = """
def plugged():          # pdef
    a = 1               # p1
    b = 2               # p2
    c = 3               # p3
    d = 4               # p4
    return a + b + c + d  # pret
def twice():            # tdef
    return plugged() + plugged()  # tret
"""


class Plugin:
    def __init__(self, name="tplug"):
        self._tallyra_plugin_name = name
        self._tallyra_enabled = True


class FileTracer:
    """Answers line_number_range from a script, then (-1, -1): one answer per line event."""

    def __init__(self, plugin=None, ranges=(), sources=(), then=(-1, -1)):
        self._tallyra_plugin = plugin or Plugin()
        self.ranges = list(ranges)
        self.sources = list(sources)
        self.then = then
        self.range_calls = 0

    def line_number_range(self, frame):
        self.range_calls += 1
        answer = self.ranges.pop(0) if self.ranges else self.then
        if isinstance(answer, Exception):
            raise answer
        return answer

    def dynamic_source_filename(self, filename, frame):
        answer = self.sources.pop(0) if self.sources else None
        if isinstance(answer, Exception):
            raise answer
        return answer


def plugged_session(make_program, file_tracer, *, arcs=False, **fields):
    program = make_program(PLUGGED)
    session = TraceSession(arcs=arcs)
    record = session.measure(program, file_tracer=file_tracer, **fields)
    return program, session, record


@pytest.mark.parametrize("arcs,expected", [
    (True, {(-1, 3), (3, 5), (5, 6), (6, 7), (7, -1)}),
    (False, {3, 5, 6, 7}),
])
def test_plugin_line_range_is_recorded_line_by_line(make_program, arcs, expected):
    file_tracer = FileTracer(ranges=[(3, 3), (5, 7)])
    program, session, _ = plugged_session(make_program, file_tracer, arcs=arcs)
    session.run(program.plugged)
    first = program.line("pdef")
    expected = {tuple(-first if x == -1 else x for x in arc) for arc in expected} if arcs \
        else expected
    assert session.records(program) == expected
    assert session.tracer.file_tracers == {program.path: "tplug"}


@pytest.mark.parametrize("bad_range", [(-1, 10), (8, 6)])
def test_plugin_ranges_starting_at_minus_one_or_reversed_record_nothing(make_program, bad_range):
    program, session, _ = plugged_session(make_program, FileTracer(ranges=[bad_range]))
    session.run(program.plugged)
    assert session.records(program) == set()
    assert session.warnings == []


@pytest.mark.parametrize("bad_result,message", [
    ([5, 7], "TypeError: line_number_range must return 2-tuple"),
    ((5, 6, 7), "TypeError: line_number_range must return 2-tuple"),
    (("a", 1), "TypeError"),
    ((5, 2 ** 40), "OverflowError"),
])
def test_plugin_bad_line_range_shuts_the_plugin_off(make_program, capsys, bad_result, message):
    file_tracer = FileTracer(ranges=[(3, 3), bad_result])
    program, session, record = plugged_session(make_program, file_tracer)
    assert session.run(program.twice) == 20  # the events succeed
    assert message in capsys.readouterr().err
    assert session.warnings == ["Disabling plugin 'tplug' due to previous exception"]
    assert file_tracer._tallyra_plugin._tallyra_enabled is False
    assert record.trace is False
    # twice's line, then the five lines of the first plugged() frame, which keeps its slot
    # after the shut-off; the second plugged() found the disposition switched off.
    assert session.records(program) == {3}
    assert file_tracer.range_calls == 1 + 5


def test_plugin_line_range_raising_fails_the_event(make_program):
    file_tracer = FileTracer(ranges=[KeyError("range")])
    program, session, record = plugged_session(make_program, file_tracer)
    with pytest.raises(KeyError):
        session.run(program.plugged)
    assert record.trace is True and session.warnings == []


def broken_warn(message):
    raise RuntimeError("warn is broken")


@pytest.mark.parametrize("breakage,message", [
    ("warn", "RuntimeError: warn is broken"),
    ("name", "UnicodeEncodeError"),
])
def test_failing_shut_off_is_reported_on_sys_stderr(make_program, capsys, breakage, message):
    # sys.stderr, where the tracebacks go too: on Windows the C runtime's stderr is another
    # stream.
    plugin = Plugin("bad\udc80name" if breakage == "name" else "tplug")
    file_tracer = FileTracer(plugin, ranges=[[1, 2]])
    program, session, record = plugged_session(make_program, file_tracer)
    if breakage == "warn":
        session.tracer.warn = broken_warn
    session.run(program.plugged)
    err = capsys.readouterr().err
    assert "line_number_range must return 2-tuple" in err
    assert "Error occurred while disabling plugin:\n" in err
    assert err.index("Error occurred while disabling plugin:") < err.index(message)
    assert plugin._tallyra_enabled is True and record.trace is True  # the steps were skipped


def test_missing_plugin_name_fails_the_call_event(make_program):
    file_tracer = FileTracer()
    del file_tracer._tallyra_plugin._tallyra_plugin_name
    program, session, _ = plugged_session(make_program, file_tracer)
    with pytest.raises(AttributeError):
        session.run(program.plugged)


def test_dynamic_name_none_leaves_the_frame_unmeasured(make_program):
    file_tracer = FileTracer(sources=[None], ranges=[(3, 3)])
    program, session, _ = plugged_session(make_program, file_tracer, dynamic=True)
    session.run(program.plugged)
    assert session.data == {} and None not in session.tracer.should_trace_cache
    assert file_tracer.range_calls == 0


@pytest.mark.parametrize("verdict,measured", [(True, True), (1, False), (False, False)])
def test_dynamic_names_are_checked_once_and_cached(make_program, verdict, measured):
    file_tracer = FileTracer(sources=["dyn.src", "dyn.src"], ranges=[(3, 3), (4, 4)])
    program, session, record = plugged_session(make_program, file_tracer, dynamic=True)
    checked = []
    session.tracer.check_include = lambda name, frame: checked.append(name) or verdict
    session.run(program.twice)
    assert checked == ["dyn.src"]
    cache = session.tracer.should_trace_cache
    assert cache["dyn.src"] is (record if measured else None)
    if measured:
        assert session.records("dyn.src") == {3, 4}
        assert session.tracer.file_tracers == {"dyn.src": "tplug"}
    else:
        assert session.data == {} and session.tracer.file_tracers == {}


def test_dynamic_name_raising_shuts_off_and_leaves_the_frame_unmeasured(make_program, capsys):
    file_tracer = FileTracer(sources=[ValueError("no source")], ranges=[(3, 3)])
    program, session, record = plugged_session(make_program, file_tracer, dynamic=True,
                                               arcs=True)
    top = make_program(TOP, "top")
    session.measure(top)
    assert session.run(top.top, lambda n: program.plugged(), 0) == 10
    assert "ValueError: no source" in capsys.readouterr().err
    assert session.warnings == ["Disabling plugin 'tplug' due to previous exception"]
    assert record.trace is False and file_tracer.range_calls == 0
    t = entry(top, "tdef")
    assert session.records(top) == {(t, top.line("tcall")), (top.line("tcall"), top.line("tret")),
                                    (top.line("tret"), t)}


def test_dynamic_name_without_a_file_tracer_prints_and_reports_nothing(make_program, capsys):
    program, session, record = plugged_session(make_program, None, dynamic=True)
    session.run(program.plugged)
    assert "AttributeError" in capsys.readouterr().err
    assert session.warnings == [] and session.data == {} and record.trace is True


def test_file_tracers_is_written_once_per_trace_name(make_program):
    first, second = make_program(PLUGGED, "first"), make_program(PLUGGED, "second")
    plain = make_program(PLAIN, "plain")
    session = TraceSession()
    session.dispositions[first.path] = disposition(
        "shared.src", file_tracer=FileTracer(Plugin("first"), ranges=[(1, 1)]))
    session.dispositions[second.path] = disposition(
        "shared.src", file_tracer=FileTracer(Plugin("second"), ranges=[(2, 2)]))
    session.dispositions[plain.path] = disposition("plain.src")
    session.run(lambda: (first.plugged(), second.plugged(), plain.add(1, 1)))
    assert session.tracer.file_tracers == {"shared.src": "first"}
    assert session.records("shared.src") == {1, 2}


# ---------------------------------------------------------------------------------------------
# Per-context frame stacks

TWO_FILES = """
import sys
def here():                 # hdef
    return sys._getframe()  # hret
"""


class Identity:
    """A concurrency-context identity: hashable and weakly referenceable."""


def test_each_concurrency_context_balances_its_own_stack(make_program):
    a, b = make_program(TWO_FILES, "a"), make_program(TWO_FILES, "b")
    fa, fb = a.here(), b.here()
    session = TraceSession()
    session.measure(a)
    session.measure(b)
    A, B = Identity(), Identity()
    running = [A]
    selections = []

    def concur_id():
        selections.append(running[0])
        return running[0]

    tracer = session.tracer
    tracer.concur_id_func = concur_id
    feed(tracer, fa, "call")              # A: [start]
    running[0] = B
    feed(tracer, fb, "call")              # B: [fa]
    feed(tracer, fb, "line", 5)           # recorded for b
    running[0] = A
    feed(tracer, fa, "return")            # A pops back to the start slot
    feed(tracer, fa, "line", 7)           # A's stack is empty: nothing
    running[0] = B
    feed(tracer, fb, "return")            # B pops its own slot
    feed(tracer, fb, "line", 9)           # B's stack is empty: nothing
    running[0] = A
    feed(tracer, fa, "call")              # A's stack is found again
    feed(tracer, fa, "line", 11)
    assert session.records(a) == {11}
    assert session.records(b) == {5}
    assert selections == [A, B, A, B, A]  # call and return events select; line events do not


def test_a_released_identity_and_a_new_one_get_different_stacks(make_program):
    program = make_program(TWO_FILES)
    frame = program.here()
    session = TraceSession()
    session.measure(program)
    running = [Identity()]
    session.tracer.concur_id_func = lambda: running[0]
    feed(session.tracer, frame, "call")    # the first identity's stack holds one slot
    released = weakref.ref(running[0])
    running[0] = Identity()
    gc.collect()
    assert released() is None
    feed(session.tracer, frame, "return")  # the new identity's stack is empty: no pop
    feed(session.tracer, frame, "line", 4)
    assert session.records(program) == set()


def test_many_identities_each_get_a_stack(make_program):
    program = make_program(TWO_FILES)
    frame = program.here()
    session = TraceSession()
    session.measure(program)
    identities = [Identity() for _ in range(25)]
    running = [None]
    session.tracer.concur_id_func = lambda: running[0]
    for identity in identities:
        running[0] = identity
        feed(session.tracer, frame, "call")
        feed(session.tracer, frame, "call")
    for number, identity in enumerate(reversed(identities)):
        running[0] = identity
        feed(session.tracer, frame, "return")
        feed(session.tracer, frame, "line", 100 + number)
    # Every return found its own two-slot stack, through the array's growth to 30 stacks,
    # and left one slot on it, so the line after it counts.
    assert session.records(program) == set(range(100, 125))


def test_an_identity_that_cannot_be_weakly_referenced_fails_the_event(make_program):
    program = make_program(TWO_FILES)
    frame = program.here()
    session = TraceSession()
    session.tracer.concur_id_func = lambda: 5
    with pytest.raises(TypeError):
        feed(session.tracer, frame, "call")


ASYNC_TASKS = """
import asyncio
async def short(n):                 # sdef
    await asyncio.sleep(0)          # ssleep
    return n                        # sret
async def batches(count):
    total = 0
    for start in range(0, count, 50):
        total += sum(await asyncio.gather(*(short(n) for n in range(start, start + 50))))
    return total
def main(count):
    return asyncio.run(batches(count))
"""


def current_task_identity():
    try:
        task = asyncio.current_task()
    except RuntimeError:
        task = None
    return task if task is not None else OUTSIDE_TASKS


OUTSIDE_TASKS = Identity()


def retained_bytes_per_run(run, count):
    """Memory (as tracemalloc sees every allocator) still held after `count` runs, per run."""
    run(count // 10)  # warm-up: caches of the interpreter and of the tracer's keys
    gc.collect()
    tracemalloc.start()
    try:
        before = tracemalloc.get_traced_memory()[0]
        run(count)
        gc.collect()
        after = tracemalloc.get_traced_memory()[0]
    finally:
        tracemalloc.stop()
    return (after - before) / count


def test_stacks_of_finished_asyncio_tasks_are_given_back(make_program):
    program = make_program(ASYNC_TASKS)
    session = TraceSession(arcs=True)
    session.measure(program)
    session.tracer.concur_id_func = current_task_identity
    count = 2000
    per_task = retained_bytes_per_run(lambda n: session.run(program.main, n), count)
    # A stack's memory (100 slots) is several kilobytes; its entry in the array a few bytes.
    assert per_task < 200
    line = program.line
    assert (line("ssleep"), line("sret")) in session.records(program)
    assert (entry(program, "sdef"), line("ssleep")) in session.records(program)


def test_identities_that_die_during_their_own_event_give_their_stacks_back(make_program):
    # A fresh identity per event: each selection hands out a new stack, whose identity is gone
    # before the event pushes onto it.
    program = make_program(LOOP)
    session = TraceSession()
    session.measure(program)
    session.tracer.concur_id_func = Identity

    def calls(count):
        session.run(lambda: [program.total(3) for _ in range(count)])

    assert retained_bytes_per_run(calls, 5000) < 200
    assert session.records(program) == program.lines("init", "for", "add", "ret")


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
