"""CTracer's measurement contexts: should_start_context and switch_context."""
from tracer_support.driver import TraceSession
from tracer_support.fixtures import make_program, no_trace_left_behind  # noqa: F401 (fixtures)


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
