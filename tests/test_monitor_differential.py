"""CTracer against CMonitor on programs made from a grammar (3.12 on).

Hypothesis draws small functions (loops with break, continue and else, if/elif, try with
except, else, finally and early returns, with, generators driven through yield from, close and
throw, coroutines, match, comprehensions), writes them into a module with a fixed prelude and
runs its main() under both recorders, in lines and in arcs mode. The records must be equal; a
difference fails with the program, shrunk by Hypothesis to a small one.

The run is deterministic: a fixed number of examples from a fixed seed (derandomized, no
example database). LUMORA_DIFFERENTIAL_EXAMPLES asks for more (CI runs a longer search).

Differences known today are programs in KNOWN_DIFFERENCES, expected to fail (strictly, so a
fix shows); the generator leaves out their shapes, so the search looks for new ones.
"""
from __future__ import annotations

import functools
import os
import sys
import textwrap
from dataclasses import dataclass
from typing import Tuple

import hypothesis
import pytest
from hypothesis import strategies as st

import tallyra.tracer as tracer_module
from tallyra.tracer import CTracer

from tracer_support.driver import Program, TraceSession

pytestmark = pytest.mark.skipif(sys.version_info < (3, 12),
                                reason="the monitoring API exists from 3.12 on")

CMonitor = getattr(tracer_module, "CMonitor", None)

EXAMPLES = int(os.environ.get("LUMORA_DIFFERENTIAL_EXAMPLES", "100"))

# Helpers every program starts with; they are measured too.
PRELUDE = '''\
class Quiet:
    def __init__(self, swallow):
        self.swallow = swallow
    def __enter__(self):
        return self
    def __exit__(self, kind, value, traceback):
        return self.swallow and kind is KeyError
class Pause:
    def __await__(self):
        yield
class Gate:
    async def __aenter__(self):
        await Pause()
        return self
    async def __aexit__(self, *exc):
        return False
async def ticks(n):
    for k in range(n):
        await Pause()
        yield k
async def later(n):
    await Pause()
    return n
def inner(n):
    for k in range(n):
        yield k
    return n
def fail(n):
    if n > 1:
        raise ValueError(n)
    return n
def drive(coroutine):
    try:
        while True:
            coroutine.send(None)
    except StopIteration as stop:
        return stop.value
def consume(generator, how):
    got = []
    try:
        if how == 0:
            got.extend(generator)
        else:
            got.append(next(generator))
            if how == 2:
                got.append(generator.throw(KeyError("thrown")))
            got.append(next(generator))
    except (StopIteration, KeyError, ValueError) as error:
        got.append(type(error).__name__)
    try:
        generator.close()
    except RuntimeError:
        got.append("ignored close")
    return got
'''

# (a, b, how a generator is driven): every function runs on each.
ARGUMENTS = ((0, 0, 0), (1, 2, 1), (3, 1, 2), (2, 3, 0))


# ---------------------------------------------------------------------------------------------
# The grammar: statements are tuples (kind, ...), rendered to indented source lines.

@dataclass(frozen=True)
class Scope:
    """Where a statement stands: what it may use."""
    kind: str  # "plain", "generator" or "async"
    depth: int
    loop: bool = False
    names: Tuple[str, ...] = ("a", "b")

    def deeper(self, *, loop=None, name=None):
        return Scope(self.kind, self.depth - 1, self.loop if loop is None else loop,
                     self.names + ((name,) if name else ()))


def expressions(scope):
    names = st.sampled_from(scope.names)
    return st.one_of(
        names,
        st.builds(lambda x, y: f"{x} + {y}", names, names),
        names.map(lambda x: f"fail({x})"),
        names.map(lambda x: f"[v for v in range({x}) if v % 2]"),
        names.map(lambda x: f"{{v: v * v for v in range({x})}}"),
        names.map(lambda x: f"sum(v for v in range({x}))"),
        names.map(lambda x: f"(lambda v: v + 1)({x})"),
    )


def conditions(scope):
    names = st.sampled_from(scope.names)
    return st.one_of(
        st.builds(lambda x, k: f"{x} > {k}", names, st.integers(0, 2)),
        st.builds(lambda x, k: f"{x} == {k}", names, st.integers(0, 2)),
        names.map(lambda x: f"{x} % 2"),
        st.just("len(acc) > 1"),
    )


def simple_statements(scope):
    choices = [
        expressions(scope).map(lambda e: ("line", f"acc.append({e})")),
        st.sampled_from(("a", "b")).map(lambda x: ("line", f"{x} += 1")),
        st.sampled_from(scope.names).map(lambda x: ("line", f"raise KeyError({x})")),
        st.just(("line", "return acc")),
    ]
    if scope.loop:
        choices.append(st.sampled_from((("line", "break"), ("line", "continue"))))
    if scope.kind == "generator":
        names = st.sampled_from(scope.names)
        choices += [names.map(lambda x: ("line", f"yield {x}")),
                    names.map(lambda x: ("line", f"acc.append((yield {x}))")),
                    names.map(lambda x: ("line", f"acc.append((yield from inner({x})))"))]
    if scope.kind == "async":
        choices += [st.just(("line", "await Pause()")),
                    st.sampled_from(scope.names).map(
                        lambda x: ("line", f"acc.append(await later({x}))"))]
    return st.one_of(choices)


def try_statement(body, handlers, orelse, final):
    # An else needs a handler, and a try without one needs its finally.
    if not handlers:
        return ("try", body, (), None, final or (("line", "pass"),))
    return ("try", body, handlers, orelse, final)


def blocks(scope):
    return st.lists(statements(scope), min_size=1, max_size=3).map(tuple)


@functools.lru_cache(maxsize=None)
def statements(scope):
    if scope.depth <= 0:
        return simple_statements(scope)
    inside = scope.deeper()
    loop_name = f"i{scope.depth}"
    in_loop = scope.deeper(loop=True, name=loop_name)
    compound = [
        st.builds(lambda c, body, elifs, orelse: ("if", c, body, elifs, orelse),
                  conditions(scope), blocks(inside),
                  st.lists(st.tuples(conditions(scope), blocks(inside)), max_size=2).map(tuple),
                  st.none() | blocks(inside)),
        st.builds(lambda bound, body, orelse: ("for", loop_name, bound, body, orelse),
                  st.sampled_from(scope.names), blocks(in_loop), st.none() | blocks(inside)),
        st.builds(lambda bound, body, orelse: ("while", loop_name, bound, body, orelse),
                  st.sampled_from(scope.names), blocks(in_loop), st.none() | blocks(inside)),
        st.builds(try_statement, blocks(inside),
                  st.lists(st.tuples(st.sampled_from(("KeyError", "ValueError",
                                                      "(KeyError, ValueError)")),
                                     blocks(inside)),
                           max_size=2, unique_by=lambda h: h[0]).map(tuple),
                  st.none() | blocks(inside), st.none() | blocks(inside)),
        st.builds(lambda swallow, body: ("with", swallow, body), st.booleans(), blocks(inside)),
        st.builds(lambda subject, cases, wildcard: ("match", subject, cases, wildcard),
                  st.sampled_from(("a", "[a, b]", "{'k': a}")),
                  st.lists(st.tuples(st.sampled_from(("0", "1 | 2", "[p, q]", "[0, q] if q > 1",
                                                      "{'k': p} if p > 1", "int(p) if p > 2")),
                                     blocks(inside)),
                           min_size=1, max_size=3).map(tuple),
                  st.none() | blocks(inside)),
    ]
    if scope.kind == "async":
        compound += [
            st.builds(lambda bound, body: ("async for", loop_name, bound, body),
                      st.sampled_from(scope.names), blocks(in_loop)),
            st.builds(lambda body: ("async with", body), blocks(inside)),
        ]
    return st.one_of(simple_statements(scope), *compound)


def functions(index):
    def function(kind):
        scope = Scope(kind, depth=2)
        return blocks(scope).map(lambda body: (f"f{index}", kind, body))
    return st.sampled_from(("plain", "generator", "async")).flatmap(function)


programs = st.integers(1, 2).flatmap(lambda count: st.tuples(*map(functions, range(count))))


def optional(header, block):
    return [(header, block)] if block else []


def clauses(statement):
    """A compound statement as its lines in order: (text, the block under it or None). A text
    indented by four spaces stands one level deeper (a match's cases)."""
    kind = statement[0]
    if kind == "if":
        _, condition, body, elifs, orelse = statement
        return [(f"if {condition}:", body),
                *((f"elif {other}:", block) for other, block in elifs),
                *optional("else:", orelse)]
    if kind == "for":
        _, name, bound, body, orelse = statement
        return [(f"for {name} in range({bound}):", body), *optional("else:", orelse)]
    if kind == "while":
        _, name, bound, body, orelse = statement
        return [(f"{name} = {bound}", None),
                (f"while {name} > 0:", (("line", f"{name} -= 1"),) + body),
                *optional("else:", orelse)]
    if kind == "try":
        _, body, handlers, orelse, final = statement
        return [("try:", body), *((f"except {exception}:", block) for exception, block in handlers),
                *optional("else:", orelse), *optional("finally:", final)]
    if kind == "with":
        return [(f"with Quiet({statement[1]}):", statement[2])]
    if kind == "match":
        _, subject, cases, wildcard = statement
        return [(f"match {subject}:", None),
                *((f"    case {pattern}:", block) for pattern, block in cases),
                *optional("    case _:", wildcard)]
    if kind == "async for":
        _, name, bound, body = statement
        return [(f"async for {name} in ticks({bound}):", body)]
    if kind == "async with":
        return [("async with Gate():", statement[1])]
    raise AssertionError(kind)


def render_block(block, indent):
    lines = []
    for statement in block:
        if statement[0] == "line":
            lines.append("    " * indent + statement[1])
            continue
        for text, inner_block in clauses(statement):
            lines.append("    " * indent + text)
            deeper = indent + (len(text) - len(text.lstrip())) // 4 + 1
            lines += render_block(inner_block or (), deeper)
    return lines


CALLS = {
    "plain": "{name}(a, b)",
    "generator": "consume({name}(a, b), how)",
    "async": "drive({name}(a, b))",
}


def render_program(program):
    lines = PRELUDE.splitlines()
    for name, kind, body in program:
        header = "async def" if kind == "async" else "def"
        lines += [f"{header} {name}(a, b):", "    acc = []"] + render_block(body, 1)
        if kind == "generator" and not any_yield(body):
            lines.append("    yield acc")
        lines.append("    return acc")
    lines += ["def main():", "    out = []", f"    for a, b, how in {ARGUMENTS!r}:"]
    for name, kind, _ in program:
        lines += ["        try:",
                  f"            out.append({CALLS[kind].format(name=name)})",
                  "        except (KeyError, ValueError) as error:",
                  "            out.append(repr(error))"]
    lines.append("    return out")
    return "\n".join(lines) + "\n"


def walk(block):
    for statement in block:
        yield statement
        if statement[0] != "line":
            for _, inner_block in clauses(statement):
                yield from walk(inner_block or ())


def any_yield(block):
    return any(s[0] == "line" and "yield" in s[1] for s in walk(block))


# ---------------------------------------------------------------------------------------------
# Comparing the two recorders

def records_of(program, recorder, arcs):
    session = TraceSession(arcs=arcs, recorder=recorder)
    session.measure(program)
    result = session.run(program.main)
    return repr(result), session.records(program)


def difference(program):
    """None when both recorders agree in both modes; else what differs, per mode."""
    found = []
    for arcs in (False, True):
        (result_t, ctracer), (result_m, cmonitor) = (records_of(program, recorder, arcs)
                                                     for recorder in (CTracer, CMonitor))
        assert result_t == result_m, "the program ran differently under the two recorders"
        if ctracer != cmonitor:
            found.append((
                "arcs" if arcs else "lines",
                "only CTracer: " + repr(sorted(ctracer - cmonitor)),
                "only CMonitor: " + repr(sorted(cmonitor - ctracer))))
    return found or None


def numbered(source):
    return "\n".join(f"{n:3} {text}" for n, text in enumerate(source.splitlines(), start=1))


@pytest.fixture(scope="module")
def program_directory(tmp_path_factory):
    return tmp_path_factory.mktemp("differential")


@pytest.fixture(autouse=True)
def tool_id_left_free():
    yield
    holder = sys.monitoring.get_tool(sys.monitoring.COVERAGE_ID)
    assert holder is None, f"tool id left held by {holder!r}"


def test_grammar_programs_record_alike(program_directory):
    @hypothesis.settings(max_examples=EXAMPLES, derandomize=True, database=None, deadline=None,
                         suppress_health_check=list(hypothesis.HealthCheck),
                         print_blob=False)
    @hypothesis.given(programs)
    def check(generated):
        hypothesis.assume(not known_shape(generated))
        source = render_program(generated)
        program = Program(program_directory, source, "generated")
        found = difference(program)
        assert found is None, "the recorders differ on\n" + numbered(source) + "\n" + "\n".join(
            " | ".join(part) for part in found)
    check()


# ---------------------------------------------------------------------------------------------
# Differences known today: the smallest program of each, and the shape the generator leaves out.

def statements_of(generated):
    for _, _, body in generated:
        yield from walk(body)


def has_yield_from(generated):
    return any(s[0] == "line" and "yield from" in s[1] for s in statements_of(generated))


def has_async_for_with_break(generated):
    return any(s[0] == "async for" and ("line", "break") in walk(s[3])
               for s in statements_of(generated))


def raises(block):
    return any(s[0] == "line" and ("fail(" in s[1] or s[1].startswith("raise "))
               for s in walk(block))


def has_handler_that_raises(generated):
    return any(s[0] == "try" and any(raises(block) for _, block in s[2])
               for s in statements_of(generated))


def has_inside(outers, inner):
    def shape(generated):
        return any(s[0] in outers and any(t[0] == inner for t in list(walk((s,)))[1:])
                   for s in statements_of(generated))
    return shape


# name -> (the shape in generated programs, the smallest program, why the records differ)
KNOWN_DIFFERENCES = {
    "a generator closed while it waits in yield from": (has_yield_from, """
        def f():
            yield from inner(1)
            return 1
        def main():
            g = f()
            next(g)
            g.close()
        """, "CMonitor records the arc from the yield from's line to the next line, which never "
             "ran: the frame left by the close (or a throw) is taken for a finished yield from"),
    "an async for over nothing, after the frame handled an exception": (
        has_async_for_with_break, """
        async def f(n):
            try:
                raise KeyError(n)
            except KeyError:
                pass
            async for i in ticks(n):
                break
            return n
        def main():
            return drive(f(0)), drive(f(1))
        """, "the loop ends at once and the return after it runs, but the trace function gets "
             "no line event for the return: CTracer records the frame's exit from the async "
             "for's line, CMonitor the arcs through the return"),
    "an async for over nothing whose body has a with before a break": (
        has_async_for_with_break, """
        async def f(a):
            async for i in ticks(a):
                with Quiet(False):
                    return 1
                a += 1
                break
            return 2
        def main():
            return drive(f(0)), drive(f(1))
        """, "as above: no line event for the return after the loop under the trace function"),
    "an async for over nothing inside async with": (
        has_inside(("async with",) if sys.version_info < (3, 13) else ("with", "async with"),
                   "async for"), """
        async def f(n):
            async for i in ticks(n):
                pass
            async with Gate():
                async for i in ticks(n):
                    return 2
            return 1
        def main():
            return drive(f(0))
        """, "CMonitor records the way out of the inner loop through the async with's line "
             "(async for -> async with -> next line); the trace function sees the async for's "
             "line go straight to the next line (3.13: with a plain with too, and without the "
             "first loop)"),
}
if sys.version_info >= (3, 13):
    KNOWN_DIFFERENCES["a handler inside with that raises again"] = (
        has_inside(("with",), "try"), """
        def f():
            with Quiet(False):
                try:
                    fail(2)
                except ValueError:
                    fail(2)
            return 1
        def main():
            try:
                f()
            except ValueError:
                pass
        """, "3.13: CMonitor records an arc from the with's line to the line after the with, "
             "which never ran: the exception leaves the frame through the with's exit")
    KNOWN_DIFFERENCES["a handler that raised on an earlier call"] = (
        has_handler_that_raises, """
        def f(a):
            try:
                fail(a)
            except ValueError:
                fail(a)
            a = 1
            return 2
        def main():
            try:
                f(2)
            except ValueError:
                pass
            return f(0)
        """, "3.13: on the call whose try body runs through, CMonitor records the arc into the "
             "line after the try from the handler's line (which raised on the call before) in "
             "place of the try body's line")
    KNOWN_DIFFERENCES["a call that raises after an async for inside an if"] = (
        has_inside(("if",), "async for"), """
        async def f(a, b):
            if a > 0:
                async for i in ticks(a):
                    pass
                fail(b)
            return 1
        def main():
            for a, b in ((1, 2), (0, 0)):
                try:
                    drive(f(a, b))
                except ValueError:
                    pass
        """, "3.13: CMonitor records an arc from the raising call's line to the line after the "
             "if (where the other branch goes), which that call never reached")

if sys.version_info >= (3, 15):
    KNOWN_DIFFERENCES["a generator expression over nothing in a loop that raises"] = (
        lambda generated: any(s[0] == "line" and "(v for v in" in s[1]
                              for s in statements_of(generated)), """
        def f(a):
            acc = []
            for i in range(a):
                acc.append(sum(v for v in range(i)))
                raise KeyError(a)
            return acc
        def main():
            for a in (0, 1, 3):
                try:
                    f(a)
                except KeyError:
                    pass
        """, "3.15: CMonitor records an arc from the generator expression's line to itself "
             "for a generator expression that never produced a value; CTracer records none")


def known_shape(generated):
    return any(shape(generated) for shape, _, _ in KNOWN_DIFFERENCES.values())


@pytest.mark.parametrize("name", [
    pytest.param(name, marks=pytest.mark.xfail(strict=True, raises=AssertionError, reason=reason))
    for name, (_, _, reason) in KNOWN_DIFFERENCES.items()])
def test_known_difference(program_directory, name):
    _, source, _ = KNOWN_DIFFERENCES[name]
    program = Program(program_directory, PRELUDE + textwrap.dedent(source), "known")
    assert difference(program) is None
