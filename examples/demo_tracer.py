"""The tracer at work: a small program of two files, traced in lines mode and in arcs mode."""
import importlib.util
import pathlib
import sys
import tempfile
import textwrap

from tallyra.tracer import CFileDisposition, CTracer

TITLE = "tallyra.tracer: which lines and arcs of which files ran"

SHAPES = """
def area(kind, size):
    if kind == "square":
        return size * size
    if kind == "circle":
        return 3.14159 * size * size
    raise ValueError(kind)


def sizes(limit):
    size = 1
    while size <= limit:
        yield size
        size *= 2
"""

REPORT = """
import shapes


def total_area(kind, limit):
    total = 0
    for size in shapes.sizes(limit):
        total += shapes.area(kind, size)
    return total


def main():
    squares = total_area("square", 8)
    try:
        shapes.area("hexagon", 1)
    except ValueError:
        pass
    return squares
"""


def load(directory: pathlib.Path, name: str, source: str):
    path = directory / f"{name}.py"
    path.write_text(textwrap.dedent(source).lstrip("\n"))
    found = importlib.util.spec_from_file_location(name, path)
    module = importlib.util.module_from_spec(found)
    sys.modules[name] = module
    found.loader.exec_module(module)
    return module


def make_tracer(measured: dict, arcs: bool) -> CTracer:
    """What the package's Python side does: one disposition per measured file, None for the rest."""
    def should_trace(filename, frame):
        name = measured.get(filename)
        if name is None:
            return None
        disposition = CFileDisposition()
        disposition.original_filename = disposition.canonical_filename = filename
        disposition.source_filename = name
        disposition.trace = True
        disposition.reason = "part of the demo program"
        disposition.file_tracer = None
        disposition.has_dynamic_filename = False
        return disposition

    tracer = CTracer()
    tracer.should_trace = should_trace
    tracer.data = {}
    tracer.should_trace_cache = {}
    tracer.file_tracers = {}
    tracer.trace_arcs = arcs
    return tracer


def ranges(numbers) -> str:
    """1, 2, 3, 5 -> '1-3, 5'."""
    parts, numbers = [], sorted(numbers)
    start = prev = numbers[0]
    for n in numbers[1:] + [None]:
        if n is not None and n == prev + 1:
            prev = n
            continue
        parts.append(f"{start}-{prev}" if prev > start else f"{start}")
        if n is not None:
            start = prev = n
    return ", ".join(parts)


def run(shared: dict) -> None:
    with tempfile.TemporaryDirectory(prefix="demo_tracer_") as temp:
        directory = pathlib.Path(temp)
        shapes = load(directory, "shapes", SHAPES)
        report = load(directory, "report", REPORT)
        measured = {shapes.__file__: "shapes.py", report.__file__: "report.py"}
        try:
            results = {}
            for mode, arcs in (("lines", False), ("arcs", True)):
                tracer = make_tracer(measured, arcs)
                tracer.start()
                try:
                    answer = report.main()
                finally:
                    tracer.stop()
                assert answer == 1 + 4 + 16 + 64
                results[mode] = tracer.data
        finally:
            sys.modules.pop("shapes", None)
            sys.modules.pop("report", None)

    lines, arcs = results["lines"], results["arcs"]
    for name in sorted(lines):
        file_arcs = sorted(arcs[name], key=lambda arc: (abs(arc[0]), arc[1]))
        inner = [f"{a}->{b}" for a, b in file_arcs if a > 0 and b > 0]
        entries = sorted(b for a, b in file_arcs if a < 0)
        exits = sorted(a for a, b in file_arcs if b < 0)
        print(f"   {name}: lines {ranges(lines[name])}")
        print(f"   {name}: {len(file_arcs)} arcs: {' '.join(inner)}; entered at "
              f"{', '.join(map(str, entries))}, left from {', '.join(map(str, exits))}")

    # The circle branch never ran; the square branch and the ValueError did.
    assert 5 not in lines["shapes.py"] and {2, 3, 4, 6} <= set(lines["shapes.py"])
    # The generator suspends at its yield without an exit arc and resumes there (12 -> 13).
    assert (12, 13) in arcs["shapes.py"] and (12, -9) not in arcs["shapes.py"]
    # Every arc's ends are lines that ran, or the outside of a code object.
    for name, file_arcs in arcs.items():
        assert {n for arc in file_arcs for n in arc if n > 0} <= set(lines[name])
    shared["tracer_lines"] = {name: sorted(found) for name, found in lines.items()}


if __name__ == "__main__":
    print(f"== {TITLE} ==")
    run({})
