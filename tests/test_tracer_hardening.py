"""Both recorders against a hostile or careless Python side: containers replaced while they are
searched, callbacks called by hand, a should_trace that keeps failing, another tool on the
monitoring id, and the memory and records of CMonitor's arcs mode."""
import gc
import inspect
import os
import subprocess
import sys
import sysconfig
import textwrap
import weakref

import pytest

import tallyra.tracer as tracer_module
from tallyra.tracer import CFileDisposition, CTracer

from tracer_support.driver import TraceSession
from tracer_support.fixtures import make_program  # noqa: F401 (a fixture)

CMonitor = getattr(tracer_module, "CMonitor", None)
needs_monitoring = pytest.mark.skipif(sys.version_info < (3, 12),
                                      reason="the monitoring API exists from 3.12 on")
RECORDERS = [pytest.param("CTracer", id="CTracer"),
             pytest.param("CMonitor", id="CMonitor", marks=needs_monitoring)]


def run_child(source, tmp_path):
    """Runs `source` in a fresh interpreter whose freed memory is scribbled over at once, so
    that a read of a freed object crashes instead of finding the old contents."""
    script = tmp_path / "child.py"
    script.write_text(textwrap.dedent(source))
    # A free-threaded build knows only its own allocator, whose debug hooks fill freed memory.
    allocator = "mimalloc_debug" if sysconfig.get_config_var("Py_GIL_DISABLED") else "malloc"
    env = dict(os.environ, PYTHONMALLOC=allocator, MALLOC_PERTURB_="190")
    return subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          env=env, timeout=120)


# ---------------------------------------------------------------------------------------------
# A container replaced by a key's __eq__ while the recorder searches or writes it

REPLACED_CONTAINER = """
import sys
import sysconfig
from tallyra import tracer as module

recorder = getattr(module, RECORDER)()
replaced = REPLACED
target = TARGET

class Name(str):
    # Equal to nothing; its first comparison replaces the recorder's container, which drops
    # the old one's last reference while that one is being searched.
    fired = False
    def __eq__(self, other):
        if not Name.fired:
            Name.fired = True
            setattr(recorder, replaced, {})
        return False
    __hash__ = str.__hash__

class Plugin:
    _tallyra_plugin_name = "plugin"
class FileTracer:
    _tallyra_plugin = Plugin()
    def line_number_range(self, frame):
        return frame.f_lineno, frame.f_lineno

record = module.CFileDisposition()
record.trace = True
record.source_filename = Name(target) if replaced != "should_trace_cache" else target
record.file_tracer = FileTracer() if replaced == "file_tracers" else None
record.has_dynamic_filename = False

def should_trace(filename, frame):
    return record if filename == target else None

recorder.should_trace = should_trace
recorder.check_include = lambda filename, frame: True
recorder.warn = lambda message: None
recorder.trace_arcs = ARCS
for attribute in ("data", "file_tracers", "should_trace_cache"):
    # A different key object of the same text: its hash matches, so __eq__ runs.
    setattr(recorder, attribute, {Name(target): {}} if attribute == replaced else {})

namespace = {}
exec(compile("def work(n):\\n    return n + 1\\n", target, "exec"), namespace)
recorder.start()
namespace["work"](1)
recorder.stop()
print("fired", Name.fired)
"""


@pytest.mark.parametrize("recorder", RECORDERS)
@pytest.mark.parametrize("replaced", ["data", "should_trace_cache", "file_tracers"])
@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_a_container_replaced_during_its_own_lookup_is_held(tmp_path, recorder, replaced, arcs):
    if recorder == "CMonitor" and replaced == "file_tracers":
        pytest.skip("CMonitor does not measure files with a file tracer")
    source = (REPLACED_CONTAINER.replace("RECORDER", repr(recorder))
              .replace("REPLACED", repr(replaced))
              .replace("TARGET", repr(str(tmp_path / "measured.py")))
              .replace("ARCS", repr(arcs)))
    done = run_child(source, tmp_path)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["fired", "True"]


# ---------------------------------------------------------------------------------------------
# CMonitor's callbacks, called by hand

ARCS_EVENTS = ["PY_START", "PY_RESUME", "PY_THROW", "PY_RETURN", "PY_YIELD", "PY_UNWIND",
               "RAISE", "RERAISE", "LINE", "CALL", "STOP_ITERATION", "JUMP",
               "BRANCH"]


def registered_callbacks(events):
    """The callbacks the running monitor registered, taken out and put back."""
    tool = sys.monitoring.COVERAGE_ID
    callbacks = {}
    for name in events:
        bit = getattr(sys.monitoring.events, name)
        callback = sys.monitoring.register_callback(tool, bit, None)
        sys.monitoring.register_callback(tool, bit, callback)
        callbacks[name] = callback
    return callbacks


@needs_monitoring
@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_callbacks_called_by_hand_refuse_wrong_arguments(make_program, arcs):
    session = TraceSession(arcs=arcs, recorder=CMonitor)
    session.tracer.start()
    try:
        callbacks = registered_callbacks(ARCS_EVENTS if arcs else ["LINE"])
        assert all(callbacks.values())
        for name, callback in callbacks.items():
            for args in [(), ("x",), ("x", 1), (None, 1, 2, 3)]:
                with pytest.raises(TypeError, match="code object"):
                    callback(*args)
            code_only = (test_callbacks_called_by_hand_refuse_wrong_arguments.__code__,)
            with pytest.raises(TypeError, match="code object and"):
                callback(*code_only)
    finally:
        session.tracer.stop()


# ---------------------------------------------------------------------------------------------
# A should_trace that keeps failing; settings CMonitor cannot start without

SIMPLE = """
def work(n):
    total = 0
    for i in range(n):
        total += i
    return total
def main():
    try:
        return work(3)
    finally:
        pass
"""


@needs_monitoring
@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_a_failing_should_trace_raises_once_then_leaves_the_file_unmeasured(make_program, arcs):
    program = make_program(SIMPLE)
    session = TraceSession(arcs=arcs, recorder=CMonitor)
    asked = []

    def should_trace(filename, frame):
        if filename == program.path:
            asked.append(filename)
            raise LookupError("from should_trace")
        return None

    session.tracer.should_trace = should_trace
    session.tracer.start()
    try:
        with pytest.raises(LookupError):
            program.main()
        # The file is not measured from now on: its code runs without raising.
        assert program.main() == 3 and program.work(5) == 10
    finally:
        session.tracer.stop()
    assert asked == [program.path]
    assert program.path not in session.data
    # A new start asks again.
    session.tracer.start()
    try:
        with pytest.raises(LookupError):
            program.main()
    finally:
        session.tracer.stop()


@needs_monitoring
@pytest.mark.parametrize("attribute, value", [
    ("should_trace", None), ("should_trace", 5),
    ("data", None), ("data", []),
    ("should_trace_cache", None), ("should_trace_cache", ()),
])
def test_start_refuses_a_monitor_without_what_every_event_needs(attribute, value):
    session = TraceSession(recorder=CMonitor)
    if value is None:
        delattr(session.tracer, attribute)
    else:
        setattr(session.tracer, attribute, value)
    with pytest.raises(TypeError, match=f"'{attribute}'"):
        session.tracer.start()
    assert sys.monitoring.get_tool(sys.monitoring.COVERAGE_ID) is None
    with pytest.raises(TypeError, match="'should_trace'"):
        CMonitor().start()


# ---------------------------------------------------------------------------------------------
# A tool id freed behind the monitor's back and taken by another tool

@needs_monitoring
@pytest.mark.parametrize("other", ["a plain tool", "another CMonitor"])
@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_stop_leaves_another_tool_on_the_freed_id_alone(make_program, other, arcs):
    program = make_program(SIMPLE)
    tool = sys.monitoring.COVERAGE_ID
    first = TraceSession(arcs=arcs, recorder=CMonitor)
    first.tracer.start()
    try:
        sys.monitoring.set_events(tool, 0)
        sys.monitoring.free_tool_id(tool)
        seen = []
        second = None
        if other == "a plain tool":
            sys.monitoring.use_tool_id(tool, "tallyra")  # even under the same name
            sys.monitoring.register_callback(tool, sys.monitoring.events.PY_START,
                                             lambda code, offset: seen.append(code.co_name))
            sys.monitoring.set_events(tool, sys.monitoring.events.PY_START)
        else:
            second = TraceSession(arcs=arcs, recorder=CMonitor)
            second.measure(program)
            second.tracer.start()
        events = sys.monitoring.get_events(tool)
        first.tracer.stop()
        assert sys.monitoring.get_tool(tool) == "tallyra"
        assert sys.monitoring.get_events(tool) == events
        program.main()
        if second is None:
            assert "work" in seen
        else:
            second.tracer.stop()
            assert second.records(program)
    finally:
        if sys.monitoring.get_tool(tool) is not None:
            sys.monitoring.set_events(tool, 0)
            for name in ARCS_EVENTS:
                sys.monitoring.register_callback(tool, getattr(sys.monitoring.events, name), None)
            sys.monitoring.free_tool_id(tool)
    assert sys.monitoring.get_tool(tool) is None


# ---------------------------------------------------------------------------------------------
# What CMonitor's arcs mode keeps

@needs_monitoring
def test_arcs_mode_forgets_the_code_it_does_not_measure(make_program):
    program = make_program(SIMPLE)
    session = TraceSession(arcs=True, recorder=CMonitor)
    session.measure(program)
    source = "def f(x):\n    try:\n        raise ValueError(x)\n    except ValueError:\n        return x\n"

    def run():
        codes = []
        for i in range(300):
            namespace = {}
            module = compile(source, f"<unmeasured {i}>", "exec")
            exec(module, namespace)
            assert namespace["f"](i) == i
            codes += [weakref.ref(module), weakref.ref(namespace["f"].__code__)]
            del module, namespace
        assert program.main() == 3
        gc.collect()
        # Before stop(): the monitor holds none of them.
        return [code() for code in codes if code() is not None]

    if run():
        pytest.skip("the interpreter itself keeps code objects (free-threaded 3.13 makes them "
                    "immortal once a second thread has run)")
    assert session.run(run) == []
    reference = TraceSession(arcs=True)
    reference.measure(program)
    reference.run(program.main)
    assert session.records(program) == reference.records(program)


# ---------------------------------------------------------------------------------------------
# The types' signatures

@pytest.mark.parametrize("name", ["CTracer", "CMonitor", "CFileDisposition"])
def test_the_types_have_signatures_and_keep_their_docs(name):
    if not hasattr(tracer_module, name):
        pytest.skip("the monitoring API exists from 3.12 on")
    kind = getattr(tracer_module, name)
    assert str(inspect.signature(kind)) == "(*args, **kwargs)"
    assert kind.__doc__ == f"{name} objects"
    kind(1, two=2)  # what the signature says: accepted and ignored


# ---------------------------------------------------------------------------------------------
# CMonitor's arcs after a delegate raised once: the same records as CTracer

AFTER_A_DELEGATE_RAISED = {
    "yield from in a loop, after a delegate raised": """
        def chain(*iterables):
            for iterable in iterables:
                yield from iterable
        def failing():
            yield 1
            raise RuntimeError("once")
        def main():
            try:
                list(chain(failing()))
            except RuntimeError:
                pass
            return list(chain([1], [2]))
    """,
    "await in a retry loop, after the awaited coroutine raised": """
        import asyncio
        class Flaky:
            def __init__(self):
                self.calls = 0
        async def attempt(flaky):
            flaky.calls += 1
            if flaky.calls == 1:
                raise ValueError("once")
            return flaky.calls
        async def retry(flaky):
            for _ in range(3):
                try:
                    return await attempt(flaky)
                except ValueError:
                    pass
        def main():
            return asyncio.run(retry(Flaky()))
    """,
    "a generator that suppressed its delegate's exception, then runs through": """
        def inner(fail):
            yield 1
            if fail:
                raise KeyError("k")
        def outer(fail):
            try:
                yield from inner(fail)
            except KeyError:
                pass
            yield 2
        def main():
            return list(outer(True)), list(outer(False))
    """,
    "a generator that suppressed its delegate's exception, then returns": """
        def inner(fail):
            yield 1
            if fail:
                raise KeyError("k")
            return 3
        def outer(fail):
            try:
                value = yield from inner(fail)
            except KeyError:
                return "suppressed"
            return value
        def main():
            return list(outer(True)), list(outer(False))
    """,
}


@needs_monitoring
@pytest.mark.parametrize("name", list(AFTER_A_DELEGATE_RAISED))
def test_arcs_after_a_delegate_raised_equal_ctracers(make_program, name):
    program = make_program(AFTER_A_DELEGATE_RAISED[name])
    records = []
    for recorder in (CTracer, CMonitor):
        session = TraceSession(arcs=True, recorder=recorder)
        session.measure(program)
        session.run(program.main)
        records.append(session.records(program))
    ctracer, cmonitor = records
    assert cmonitor == ctracer, (sorted(ctracer - cmonitor), sorted(cmonitor - ctracer))


# ---------------------------------------------------------------------------------------------
# Threads at once (on a free-threaded build, truly at once): the records equal a sequential run

THREADED_WORK = """
def classify(n):
    kinds = []
    for i in range(n):
        if i % 3 == 0:
            kinds.append("three")
        elif i % 2:
            kinds.append("odd")
        else:
            kinds.append("even")
    return kinds
def numbers(n):
    for i in range(n):
        yield i * i
def work(n):
    try:
        total = sum(numbers(n))
        if n > 5:
            raise ValueError(total)
    except ValueError:
        total = -1
    return classify(n), total
"""
THREADS = 8
RUNS = 200


def run_together(target):
    import threading
    barrier = threading.Barrier(THREADS)
    failures = []

    def body(index):
        try:
            barrier.wait()
            target(index)
        except BaseException as error:  # reported by the test, not lost in the thread
            failures.append(error)

    threads = [threading.Thread(target=body, args=(i,)) for i in range(THREADS)]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    assert failures == []


def sequential_records(program, arcs):
    reference = TraceSession(arcs=arcs)
    reference.measure(program)
    reference.run(lambda: [program.work(n) for n in range(10)])
    return reference.records(program)


@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_one_ctracer_per_thread_over_shared_dictionaries(make_program, arcs):
    program = make_program(THREADED_WORK)
    shared = TraceSession(arcs=arcs)
    shared.measure(program)

    def traced(index):
        # The Python side's way: a tracer per thread, all filling one data dictionary.
        tracer = shared.thread_tracer()
        tracer.start()
        try:
            for run in range(RUNS):
                program.work(run % 10)
        finally:
            tracer.stop()

    run_together(traced)
    assert list(shared.data) == [program.path]
    assert shared.records(program) == sequential_records(program, arcs)


@needs_monitoring
@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_one_cmonitor_over_threads_at_once(make_program, arcs):
    program = make_program(THREADED_WORK)
    session = TraceSession(arcs=arcs, recorder=CMonitor)
    session.measure(program)

    def untraced(index):
        for run in range(RUNS):
            program.work(run % 10)

    session.run(run_together, untraced)
    assert list(session.data) == [program.path]
    assert session.records(program) == sequential_records(program, arcs)


@pytest.mark.skipif(not sysconfig.get_config_var("Py_GIL_DISABLED"),
                    reason="with the interpreter lock, threads may share a CTracer")
def test_without_the_lock_a_ctracer_refuses_another_threads_events(make_program):
    import threading
    program = make_program(THREADED_WORK)
    session = TraceSession()
    session.measure(program)
    errors = []

    def other():
        try:
            session.tracer(sys._getframe(), "call", None)
        except RuntimeError as error:
            errors.append(str(error))
        finally:
            sys.settrace(None)

    session.tracer.start()
    try:
        thread = threading.Thread(target=other)
        thread.start()
        thread.join()
    finally:
        session.tracer.stop()
    assert len(errors) == 1 and "one tracer per thread" in errors[0]
