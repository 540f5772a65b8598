"""CTracer records the lines, or the arcs with entry and exit, of plain code."""
import pytest

from tracer_support.driver import TraceSession
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)
from tracer_support.programs import LOOP, PLAIN, entry


# ---------------------------------------------------------------------------------------------
# Lines and arcs of plain code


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
