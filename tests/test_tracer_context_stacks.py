"""CTracer's frame stacks per concurrency context (concur_id_func), and their memory."""
import gc
import tracemalloc
import weakref

import pytest

from tracer_support.driver import TraceSession, feed
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import LOOP, entry
from tracer_support.python_side import Identity, current_task_identity


# ---------------------------------------------------------------------------------------------
# Per-context frame stacks

TWO_FILES = """
import sys
def here():                 # hdef
    return sys._getframe()  # hret
"""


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
