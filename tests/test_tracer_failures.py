"""CTracer when the Python side fails or replaces what it records into: a clear exception
in the traced code, never a crash."""
import json
import subprocess
import sys
import textwrap

import pytest

from tracer_support.driver import TraceSession, feed
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import FRAMES, PLAIN
from tracer_support.python_side import FileTracer, raising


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
