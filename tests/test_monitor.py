"""tallyra.tracer.CMonitor: the recorder on the interpreter's monitoring API (3.12 on).

Its records must be CTracer's: each snippet runs under both recorders, in lines and in arcs
mode, and the records are compared. The rest is what differs by design: the monitoring tool
id, what CMonitor refuses, and that it sees every thread.
"""
import gc
import sys
import threading
import weakref

import pytest

import tallyra.tracer as tracer_module
from tallyra.tracer import CFileDisposition, CTracer

from tracer_support.driver import TraceSession
from tracer_support.fixtures import make_program  # noqa: F401 (a fixture)

pytestmark = pytest.mark.skipif(sys.version_info < (3, 12),
                                reason="the monitoring API exists from 3.12 on")

CMonitor = getattr(tracer_module, "CMonitor", None)


@pytest.fixture(autouse=True)
def tool_id_left_free():
    yield
    holder = sys.monitoring.get_tool(sys.monitoring.COVERAGE_ID)
    assert holder is None, f"tool id left held by {holder!r}"


# ---------------------------------------------------------------------------------------------
# The same records as CTracer

# Each snippet's main() runs it; every generator it starts is finished or closed.
SNIPPETS = {
    "for with break, continue and else": """
        def scan(values):
            total = 0
            for v in values:
                if v == 3:
                    continue
                if v > 6:
                    break
                total += v
            else:
                total = -total
            return total
        def main():
            return scan(range(5)), scan(range(9)), scan([])
    """,
    "a for that always breaks": """
        def first(values):
            for v in values:
                break
            return v
        def main():
            return first([1, 2])
    """,
    "while with else and one-line bodies": """
        def count(n):
            while n > 0: n -= 1
            if n == 0: n = 7
            while n:
                n -= 1
                if n == 2:
                    break
            else:
                n = 100
            return n
        def main():
            return count(3), count(0)
    """,
    "try, except, else, finally with early returns": """
        def attempt(kind):
            try:
                if kind == 0:
                    return "early"
                if kind == 1:
                    raise KeyError(kind)
                value = kind
            except KeyError:
                return "handled"
            else:
                value += 1
            finally:
                kind = None
            return value
        def main():
            return [attempt(k) for k in range(3)]
    """,
    "exception raised in a callee and caught": """
        def deep(n):
            if n == 0:
                raise ValueError("bottom")
            return deep(n - 1)
        def catch():
            try:
                deep(3)
            except ValueError as error:
                return str(error)
        def main():
            return catch()
    """,
    "exception leaving the traced code": """
        def fail():
            raise RuntimeError("out")
        def main():
            try:
                fail()
            except RuntimeError:
                pass
            return 1
    """,
    "generators with yield and yield from": """
        def inner():
            yield 1
            yield 2
            return 3
        def outer():
            result = yield from inner()
            yield result
        def main():
            return list(outer())
    """,
    "generator close and throw at a yield": """
        def guarded():
            try:
                yield 1
                yield 2
            except ValueError:
                yield "caught"
            finally:
                done = True
        def main():
            g = guarded()
            next(g)
            answer = g.throw(ValueError())
            g.close()
            h = guarded()
            next(h)
            h.close()
            return answer
    """,
    "throw into a generator that never ran": """
        def fresh():
            yield 1
        def main():
            g = fresh()
            try:
                g.throw(KeyError())
            except KeyError:
                return 1
    """,
    "coroutines and async generators under asyncio": """
        import asyncio
        async def pause(n):
            await asyncio.sleep(0)
            return n
        async def ticks():
            for i in range(3):
                yield await pause(i)
        async def body():
            values = [v async for v in ticks()]
            agen = ticks()
            first = await agen.__anext__()
            await agen.aclose()
            return values, first
        def main():
            return asyncio.run(body())
    """,
    "comprehensions, lambdas and decorators": """
        def twice(function):
            def wrapper(*args):
                return function(*args) * 2
            return wrapper
        @twice
        def square(x):
            return x * x
        def main():
            squares = [square(i) for i in range(4) if i]
            pairs = {i: j for i in range(2) for j in (lambda: range(2))()}
            total = sum(x for x in squares)
            key = sorted(squares, key=lambda v: -v)
            return squares, pairs, total, key
    """,
    "match": """
        def kind(value):
            match value:
                case 0:
                    return "zero"
                case [x, y]:
                    return "pair"
                case {"k": v} if v > 1:
                    return "mapping"
                case _:
                    return "other"
        def main():
            return [kind(v) for v in (0, [1, 2], {"k": 2}, {"k": 0}, "s")]
    """,
    "with that suppresses": """
        class Quiet:
            def __enter__(self):
                return self
            def __exit__(self, *exc):
                return True
        def main():
            with Quiet():
                raise KeyError()
            with Quiet() as q:
                value = 1
            return value
    """,
    "same-line yields and handlers on the raising line": """
        def pairs():
            yield 1; yield 2
            x = yield 3; yield x
        def handled():
            try: raise KeyError()
            except KeyError: return 1
        def main():
            g = pairs()
            values = [next(g), next(g), next(g), g.send(4)]
            g.close()
            return values, handled(), [y for y in pairs() if y]
    """,
    "loops on one line and nested functions": """
        def outer(n):
            def inner(k): return [i for i in range(k) if i % 2]
            total = 0
            for i in range(n): total += len(inner(i))
            while total > 3: total -= 2
            return total
        def main():
            return outer(6)
    """,
    "a try body that never finishes": """
        def fragile(values):
            try:
                first = values[10]
                second = first + 1
            except IndexError:
                second = None
            return second
        def main():
            return fragile([1, 2]), fragile(())
    """,
    "for over nothing, and for that always breaks after a call": """
        def probe(values, log):
            for v in values:
                log.append(v)
                break
            else:
                log.append("empty")
            return log
        def main():
            return probe([], []), probe("ab", []), probe(range(3), [])
    """,
    "while with else that runs and a while that never runs": """
        def drain(n):
            while n > 5:
                n -= 1
            else:
                n += 100
            while n < 0:
                n += 1
            return n
        def main():
            return drain(7), drain(2)
    """,
    "nested finally with return": """
        def layered(flag):
            try:
                try:
                    if flag:
                        return "inner"
                    value = 1
                finally:
                    value = 2
            finally:
                if flag:
                    value = 3
            return value
        def overruled():
            try:
                return "body"
            finally:
                return "finally"
        def main():
            return layered(True), layered(False), overruled()
    """,
    "generators resumed on many lines and dropped half way": """
        def steps(n):
            i = 0
            while i < n:
                sent = yield i
                if sent:
                    i += sent
                i += 1
            return i
        def main():
            g = steps(10)
            seen = [next(g), g.send(2), g.send(None), next(g)]
            g.close()
            seen.extend(steps(2))
            half = steps(5)
            next(half)
            del half
            return seen
    """,
    "async with, async for that breaks, and an awaited failure": """
        import asyncio
        class Gate:
            async def __aenter__(self):
                await asyncio.sleep(0)
                return self
            async def __aexit__(self, *exc):
                return False
        async def numbers():
            for i in range(5):
                await asyncio.sleep(0)
                yield i
        async def fails():
            await asyncio.sleep(0)
            raise KeyError("late")
        async def body():
            got = []
            async with Gate():
                async for n in numbers():
                    if n == 2:
                        break
                    got.append(n)
            try:
                await fails()
            except KeyError:
                got.append("caught")
            return got
        def main():
            return asyncio.run(body())
    """,
    "match with classes, guards and no wildcard": """
        class Point:
            __match_args__ = ("x", "y")
            def __init__(self, x, y):
                self.x, self.y = x, y
        def where(value):
            result = "none"
            match value:
                case Point(0, y) if y > 0:
                    result = "up"
                case Point(x, 0) | Point(0, x):
                    result = f"axis {x}"
                case (1 | 2) as small:
                    result = small
            return result
        def main():
            return [where(v) for v in (Point(0, 2), Point(3, 0), Point(0, -1), 2, 9)]
    """,
    "a call over two lines that raises into a handler": """
        def boom(value):
            raise KeyError(value)
        def caller(flag):
            try:
                result = boom(
                    flag)
            except KeyError:
                result = None
            return result
        def main():
            return caller(1)
    """,
    "one instruction that raises on some passes and not on others": """
        def mixed(values):
            out = []
            for v in values:
                try:
                    out.append(10 // v)
                    out.append(v)
                except ZeroDivisionError:
                    out.append(None)
            return out
        def tail(flag):
            if flag:
                x = int("z") if flag > 1 else 1
            return 2
        def main():
            caught = 0
            for flag in (0, 1, 2):
                try:
                    tail(flag)
                except ValueError:
                    caught += 1
            return mixed([1, 0, 2]), mixed([0]), caught
    """,
    "a loop after a call that raised on an earlier pass": """
        def product_of(n):
            if n < 0:
                raise ValueError
            total = 1
            for i in range(n + 1):
                total = total * i + 1
            return total
        def main():
            try:
                product_of(5.0)
            except TypeError:
                pass
            return product_of(3)
    """,
    "a try body that raised once, then ran on into code a branch also reaches": """
        class Peekable:
            def __init__(self, values):
                self.it = iter(values)
                self.cache = []
            def peek(self, default=None):
                if not self.cache:
                    try:
                        self.cache.append(next(self.it))
                    except StopIteration:
                        return default
                return self.cache[0]
        def main():
            empty, full = Peekable([]), Peekable([4])
            return empty.peek(), full.peek(), full.peek()
    """,
    "a conditional expression whose branch calls back into measured code": """
        def choose(values, pick, other):
            for item in values:
                yield pick(item) if item % 2 else other(item)
        def main():
            return list(choose(range(4), lambda x: -x, lambda x: x * 10))
    """,
    "a call that raised once, then returned into code a branch also reaches": """
        def wrapped(values, before=None):
            try:
                if before is not None:
                    before()
                for v in values:
                    yield v
            finally:
                values = None
        def failing():
            raise KeyError()
        def main():
            try:
                list(wrapped([1], failing))
            except KeyError:
                pass
            return list(wrapped([2], list)), list(wrapped([3]))
    """,
    "yield from closed and thrown into at its yield, on two branches": """
        def inner():
            yield 1
            yield 2
        def outer(flag):
            if flag:
                yield from inner()
            else:
                yield from iter([5, 6])
        def main():
            for flag in (True, False):
                g = outer(flag)
                next(g)
                g.close()
                k = outer(flag)
                next(k)
                try:
                    k.throw(KeyError())
                except KeyError:
                    pass
            return list(outer(True)), list(outer(False))
    """,
    "StopIteration raised by the code itself": """
        def first_or_none(values):
            try:
                return next(iter(values))
            except StopIteration:
                return None
        def numbers():
            yield 1
            raise StopIteration
        def main():
            try:
                list(numbers())
            except RuntimeError:
                pass
            return first_or_none([]), first_or_none([5])
    """,
    "yield from a plain iterator after a pass whose sub-iterator raised": """
        def suppressed(iterable):
            try:
                yield from iterable
            except ValueError:
                return
            done = True
            return done
        def failing():
            yield 1
            raise ValueError
        def main():
            return list(suppressed(failing())), list(suppressed(iter([2, 3])))
    """,
    "recursion and methods": """
        class Node:
            def __init__(self, depth):
                self.child = Node(depth - 1) if depth else None
            def size(self):
                return 1 + (self.child.size() if self.child else 0)
        def main():
            return Node(4).size()
    """,
}

# Records that still differ: (snippet, arcs mode) -> why. Expected failures, strict, so that a
# fix shows.
DIFFERING = {
    ("a call that raised once, then returned into code a branch also reaches", True): (
        "the arc from the call's line to the next is taken only when the call returns; no event "
        "of that run after the call shows it (the next line is also a branch's target), so "
        "CMonitor misses it"),
}
if sys.version_info < (3, 13):
    DIFFERING[("a conditional expression whose branch calls back into measured code", True)] = (
        "3.12's trace function sees a same-line arc where a Python call returns into a jump "
        "target on its own line (the yield after the conditional expression); no event shows "
        "which calls ran a Python frame inline")


def snippet_cases():
    for name in SNIPPETS:
        for arcs in (False, True):
            reason = DIFFERING.get((name, arcs))
            marks = [pytest.mark.xfail(strict=True, reason=reason)] if reason else []
            yield pytest.param(name, arcs, marks=marks,
                               id=f"{name}-{'arcs' if arcs else 'lines'}")


# 3.14 warns at compile time of the return in a finally block that one snippet measures.
@pytest.mark.filterwarnings("ignore:'return' in a 'finally' block:SyntaxWarning")
@pytest.mark.parametrize("name,arcs", list(snippet_cases()))
def test_snippet_records_equal_ctracers(make_program, name, arcs):
    program = make_program(SNIPPETS[name])
    results, records = [], []
    for recorder in (CTracer, CMonitor):
        session = TraceSession(arcs=arcs, recorder=recorder)
        session.measure(program)
        results.append(session.run(program.main))
        records.append(session.records(program))
        assert all(value is None for value in session.data[program.path].values())
    assert results[0] == results[1]
    ctracer, cmonitor = records
    assert ctracer, "the snippet recorded nothing"
    assert cmonitor == ctracer, (sorted(ctracer - cmonitor), sorted(cmonitor - ctracer))


def test_records_are_ints_and_int_pairs(make_program):
    program = make_program(SNIPPETS["recursion and methods"])
    for arcs, kind in ((False, int), (True, tuple)):
        session = TraceSession(arcs=arcs, recorder=CMonitor)
        session.measure(program)
        session.run(program.main)
        keys = list(session.data[program.path])
        assert keys and all(type(key) is kind for key in keys)
        if arcs:
            assert all(type(a) is int and type(b) is int for a, b in keys)


def test_a_second_run_into_new_data_records_again(make_program):
    # Locations switched off in the first run are switched on again by the next start().
    program = make_program(SNIPPETS["recursion and methods"])
    session = TraceSession(recorder=CMonitor)
    session.measure(program)
    session.run(program.main)
    first = session.records(program)
    session.tracer.data = {}
    session.run(program.main)
    assert session.records(program) == first


def test_should_trace_is_asked_once_per_file(make_program):
    program = make_program(SNIPPETS["recursion and methods"])
    session = TraceSession(arcs=True, recorder=CMonitor)
    session.measure(program)
    session.run(program.main)
    assert session.asked.count(program.path) == 1
    stats = session.tracer.get_stats()
    assert stats["should_trace_calls"] >= 1 and stats["files_opened"] == 1


# ---------------------------------------------------------------------------------------------
# Threads: the monitoring API reports every thread

THREADED = """
import threading
def work(n):
    total = 0
    for i in range(n):
        total += i
    return total
def side(results, ready, go):
    ready.set()
    go.wait()
    results.append(work(50))
def in_threads(results, count):
    threads = [threading.Thread(target=side, args=(results, threading.Event(), threading.Event()))
               for _ in range(count)]
    return threads
"""


@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_threads_started_before_start_are_recorded_like_the_main_thread(make_program, arcs):
    program = make_program(THREADED)
    session = TraceSession(arcs=arcs, recorder=CMonitor)
    session.measure(program)
    results = []
    gates = [(threading.Event(), threading.Event()) for _ in range(4)]
    threads = [threading.Thread(target=program.side, args=(results, ready, go))
               for ready, go in gates]
    for thread in threads:
        thread.start()
    for ready, _ in gates:
        ready.wait()
    session.tracer.start()
    try:
        for _, go in gates:
            go.set()
        for thread in threads:
            thread.join()
    finally:
        session.tracer.stop()
    assert results == [sum(range(50))] * 4

    # What one call of work() records on this thread under CTracer.
    reference = TraceSession(arcs=arcs)
    reference.measure(program)
    reference.run(program.work, 50)
    expected = reference.records(program)
    recorded = session.records(program)
    assert expected <= recorded
    # Beyond work(): only lines of side() itself, whose frames were running before start()
    # (lines mode records them, arcs mode does not follow a frame it did not see start).
    side_lines = set(range(program.source.splitlines().index("def side(results, ready, go):") + 1,
                           program.source.splitlines().index("def in_threads(results, count):")
                           + 1))
    extra = recorded - expected
    if arcs:
        assert extra == set()
    else:
        assert extra <= side_lines


def test_many_threads_record_their_own_arcs(make_program):
    program = make_program(THREADED)
    session = TraceSession(arcs=True, recorder=CMonitor)
    session.measure(program)

    def run_threads():
        threads = [threading.Thread(target=program.work, args=(20 + n,)) for n in range(8)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()

    session.run(run_threads)
    reference = TraceSession(arcs=True)
    reference.measure(program)
    reference.run(program.work, 25)
    assert session.records(program) == reference.records(program)


# ---------------------------------------------------------------------------------------------
# The tool id, refusals, life cycle

def configured(make_program, **settings):
    program = make_program(SNIPPETS["recursion and methods"])
    session = TraceSession(recorder=CMonitor)
    session.measure(program)
    for name, value in settings.items():
        setattr(session.tracer, name, value)
    return program, session


def test_start_claims_the_tool_id_and_stop_frees_it(make_program):
    _, session = configured(make_program)
    tool = sys.monitoring.COVERAGE_ID
    assert session.tracer.start() is session.tracer
    try:
        assert sys.monitoring.get_tool(tool) == "tallyra"
        assert session.tracer.start() is session.tracer  # already running: nothing changes
    finally:
        assert session.tracer.stop() is None
    assert sys.monitoring.get_tool(tool) is None
    assert session.tracer.stop() is None


def test_a_held_tool_id_is_refused_naming_its_holder(make_program):
    program, session = configured(make_program)
    tool = sys.monitoring.COVERAGE_ID
    sys.monitoring.use_tool_id(tool, "someone else")
    try:
        with pytest.raises(RuntimeError, match=f"tool id {tool}.*'someone else'"):
            session.tracer.start()
        assert sys.monitoring.get_tool(tool) == "someone else"
    finally:
        sys.monitoring.free_tool_id(tool)
    # One CMonitor per process: a second one is refused while the first runs.
    other = TraceSession(recorder=CMonitor)
    session.tracer.start()
    try:
        with pytest.raises(RuntimeError, match="'tallyra'"):
            other.tracer.start()
    finally:
        session.tracer.stop()


def test_other_tools_events_are_left_alone(make_program):
    program, session = configured(make_program)
    tool = sys.monitoring.PROFILER_ID
    seen = []
    sys.monitoring.use_tool_id(tool, "profiler")
    try:
        sys.monitoring.register_callback(tool, sys.monitoring.events.PY_START,
                                         lambda code, offset: seen.append(code.co_name))
        sys.monitoring.set_events(tool, sys.monitoring.events.PY_START)
        session.run(program.main)
        assert sys.monitoring.get_events(tool) == sys.monitoring.events.PY_START
    finally:
        sys.monitoring.set_events(tool, 0)
        sys.monitoring.register_callback(tool, sys.monitoring.events.PY_START, None)
        sys.monitoring.free_tool_id(tool)
    assert "size" in seen and session.records(program)


def test_a_running_monitor_that_dies_frees_the_tool_id(make_program):
    program, session = configured(make_program)
    session.tracer.start()
    references = sys.getrefcount(session.tracer)
    assert references == 2  # the session's attribute and the argument: the callbacks hold none
    del session
    assert sys.monitoring.get_tool(sys.monitoring.COVERAGE_ID) is None
    program.main()  # no callback is left to run


@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_a_monitor_released_by_the_python_code_of_its_own_callback(make_program, arcs):
    program = make_program(SNIPPETS["recursion and methods"])
    holder = {"monitor": CMonitor()}
    monitor = holder["monitor"]

    def should_trace(filename, frame):
        holder.clear()  # the last reference but the callback's own
        return None

    monitor.should_trace = should_trace
    monitor.data = {}
    monitor.should_trace_cache = {}
    monitor.trace_arcs = arcs
    monitor.start()
    del monitor
    program.main()
    assert holder == {}
    assert sys.monitoring.get_tool(sys.monitoring.COVERAGE_ID) is None


@pytest.mark.parametrize("name", ["concur_id_func", "should_start_context"])
def test_per_frame_settings_are_refused_at_start(make_program, name):
    _, session = configured(make_program, **{name: lambda *args: None})
    with pytest.raises(ValueError, match=f"'{name}'.*use CTracer"):
        session.tracer.start()
    assert sys.monitoring.get_tool(sys.monitoring.COVERAGE_ID) is None


def test_none_for_the_per_frame_settings_is_off(make_program):
    program, session = configured(make_program, concur_id_func=None, should_start_context=None)
    session.run(program.main)
    assert session.records(program)


class FileTracer:
    def line_number_range(self, frame):
        return frame.f_lineno, frame.f_lineno


def test_a_cached_file_tracer_is_refused_at_start(make_program):
    program, session = configured(make_program)
    record = session.dispositions[program.path]
    record.file_tracer = FileTracer()
    session.tracer.should_trace_cache[program.path] = record
    with pytest.raises(ValueError, match="'file_tracer'.*use CTracer"):
        session.tracer.start()


@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_a_file_tracer_met_while_running_is_not_measured_and_is_reported(make_program, arcs):
    program, session = configured(make_program, trace_arcs=arcs)
    session.dispositions[program.path].file_tracer = FileTracer()
    session.run(lambda: (program.main(), program.main()))
    assert program.path not in session.data
    assert session.warnings == [
        f"CMonitor does not measure {program.path!r}: its disposition has a 'file_tracer' "
        "(use CTracer)"]


@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_failures_of_the_python_side_raise_in_the_traced_code(make_program, arcs):
    # Only for the program's file: the monitoring API also asks about frames that were
    # running before start(), such as the one that will call stop().
    program, session = configured(make_program, trace_arcs=arcs)
    ask = session.tracer.should_trace

    def should_trace(filename, frame):
        if filename == program.path:
            raise LookupError("from should_trace")
        return ask(filename, frame)

    session.tracer.should_trace = should_trace
    with pytest.raises(LookupError):
        session.run(program.main)


def test_a_record_replaced_by_a_non_dict_is_a_type_error(make_program):
    program, session = configured(make_program, trace_arcs=True)
    session.tracer.data[program.path] = []
    with pytest.raises(TypeError, match="must be a dictionary"):
        session.run(program.main)


def test_a_monitor_in_a_reference_cycle_is_collected(make_program):
    program = make_program(SNIPPETS["recursion and methods"])

    class Holder:
        pass

    alive = []
    for _ in range(200):
        holder = Holder()
        holder.monitor = CMonitor()
        holder.monitor.should_trace = lambda filename, frame, h=holder: None
        holder.monitor.data = {}
        holder.monitor.should_trace_cache = {}
        holder.monitor.start()
        program.main()
        holder.monitor.stop()
        alive.append(weakref.ref(holder))
    del holder
    gc.collect()
    assert [ref for ref in alive if ref() is not None] == []


@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_many_monitored_runs_leak_nothing(make_program, arcs):
    program = make_program(SNIPPETS["generators with yield and yield from"] +
                           SNIPPETS["exception raised in a callee and caught"].replace(
                               "def main():", "def main2():"))
    session = TraceSession(arcs=arcs, recorder=CMonitor)
    session.measure(program)

    def batch():
        for _ in range(50):
            program.main()
            program.main2()

    session.run(batch)
    file_dict = session.data[program.path]
    recorded = list(file_dict)
    counts_before = [sys.getrefcount(x) for x in (session.tracer, file_dict, *recorded)]
    gc.collect()
    blocks_before = sys.getallocatedblocks()
    for _ in range(10):
        session.run(batch)
    gc.collect()
    assert sys.getallocatedblocks() - blocks_before < 200
    assert list(file_dict) == recorded
    assert [sys.getrefcount(x) for x in (session.tracer, file_dict, *recorded)] == counts_before


def test_the_type_is_named_and_documented_like_ctracer():
    assert (CMonitor.__module__, CMonitor.__name__, CMonitor.__doc__) == (
        "tallyra", "CMonitor", "CMonitor objects")
    for name in ("should_trace", "data", "trace_arcs", "switch_context"):
        assert getattr(CMonitor, name).__doc__ == getattr(CTracer, name).__doc__
    assert CMonitor.start.__doc__ == "Start the tracer"
    record = CFileDisposition()
    assert record.trace is None
    assert type("Sub", (CMonitor,), {})().get_stats()["files_opened"] == 0
