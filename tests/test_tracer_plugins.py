"""CTracer with file-tracer plug-ins: line ranges, dynamic file names, shut-offs."""
import pytest

from tracer_support.driver import TraceSession, disposition
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import PLAIN, TOP, entry
from tracer_support.python_side import FileTracer, Plugin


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
