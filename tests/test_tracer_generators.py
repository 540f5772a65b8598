"""CTracer on generators and coroutines: suspensions record no exit, and every way a
suspended frame is entered again records what a per-frame collector sees."""
import asyncio
import sys

import pytest

from tracer_support.driver import TraceSession
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import GENERATOR, entry
from tracer_support.python_side import current_task_identity
from tracer_support.reference import ReferenceCollector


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


def closing_runs_the_generator_again():
    """Whether this interpreter reports events of a generator that is closed while suspended
    outside any try block (3.13.0 finishes it silently; earlier and later releases do not)."""
    def numbers():
        yield 1
    events = []

    def trace(frame, event, arg):
        if frame.f_code is numbers.__code__:
            events.append(event)
        return trace
    sys.settrace(trace)
    try:
        generator = numbers()
        next(generator)
        del events[:]
        generator.close()
    finally:
        sys.settrace(None)
    return bool(events)


def test_closing_a_generator_suspended_outside_a_try(make_program):
    program = make_program(CLOSED_OUTSIDE_TRY)
    session = TraceSession(arcs=True)
    session.measure(program)
    session.run(program.main)
    line = program.line
    n, m = entry(program, "ndef"), entry(program, "mdef")
    expected = {(n, line("nyield")), (m, line("mgen")), (line("mgen"), line("mnext")),
                (line("mnext"), line("mclose")), (line("mclose"), m)}
    if closing_runs_the_generator_again():
        # GeneratorExit is thrown in at the yield, which the frame leaves.
        expected.add((line("nyield"), n))
    # Otherwise (early 3.13 releases) the interpreter finishes a generator suspended outside any
    # try block without running it again: no event, so no exit arc.
    assert session.records(program) == expected


def test_throw_into_yield_from_resumes_at_the_yield_from_line(make_program):
    program = make_program(REENTRY["throw into yield from, passed on"])
    session = TraceSession(arcs=True)
    session.measure(program)
    session.run(program.main)
    assert program.source.splitlines()[4].startswith("def outer")
    assert (7, 8) in session.records(program) and (-5, 8) not in session.records(program)
