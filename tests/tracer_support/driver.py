"""A minimal Python side for a CTracer, configured as the package's own Python code would.

It decides per file name whether a file is measured (only the files it was told about),
caches the decisions in the tracer's `should_trace_cache`, and reads `data` afterwards. The
functions it hands to the tracer are closures over plain containers, never over the session
or the tracer, so no reference cycle runs through the tracer (which the cyclic garbage
collector does not see).
"""
from __future__ import annotations

import importlib.util
import itertools
import sys
import textwrap
from pathlib import Path
from typing import Callable, Dict, List, Optional

from tallyra.tracer import CFileDisposition, CTracer

_module_numbers = itertools.count()


def disposition(source_filename, *, trace=True, file_tracer=None, dynamic=False,
                reason="measured") -> CFileDisposition:
    record = CFileDisposition()
    record.original_filename = source_filename
    record.canonical_filename = source_filename
    record.source_filename = source_filename
    record.trace = trace
    record.reason = reason
    record.file_tracer = file_tracer
    record.has_dynamic_filename = dynamic
    return record


class Program:
    """Python source written to a module file and imported. Lines may end in a marker comment
    `# <name>`; `line(name)` gives that line's number (line 1 is the first line of `source`)."""

    def __init__(self, directory: Path, source: str, stem: str = "prog"):
        self.source = textwrap.dedent(source).lstrip("\n")
        name = f"tracer_prog_{stem}_{next(_module_numbers)}"
        self.path = str(directory / f"{name}.py")
        Path(self.path).write_text(self.source)
        found = importlib.util.spec_from_file_location(name, self.path)
        self.module = importlib.util.module_from_spec(found)
        found.loader.exec_module(self.module)
        self._markers = {}
        for number, text in enumerate(self.source.splitlines(), start=1):
            if "# " in text:
                self._markers[text.rsplit("# ", 1)[1].strip()] = number

    def line(self, marker: str) -> int:
        return self._markers[marker]

    def lines(self, *markers: str) -> set:
        return {self.line(m) for m in markers}

    def __getattr__(self, name):
        return getattr(self.module, name)


class TraceSession:
    """One recorder (a CTracer unless told otherwise) measuring the given files; every other
    file is left unmeasured."""

    def __init__(self, measured: Dict[str, Optional[CFileDisposition]] = (), *, arcs=False,
                 recorder=CTracer):
        self.dispositions: Dict[str, Optional[CFileDisposition]] = dict(measured)
        self.asked: List[str] = []
        self.warnings: List[str] = []
        self.contexts: List[object] = []
        self.tracer = recorder()
        self.tracer.should_trace = self._make_should_trace(self.dispositions, self.asked)
        self.tracer.check_include = lambda filename, frame: True
        self.tracer.warn = self.warnings.append
        self.tracer.data = {}
        self.tracer.file_tracers = {}
        self.tracer.should_trace_cache = {}
        self.tracer.trace_arcs = arcs

    @staticmethod
    def _make_should_trace(dispositions, asked):
        def should_trace(filename, frame):
            asked.append(filename)
            return dispositions.get(filename)
        return should_trace

    # What the Python side shares between the tracers of its threads.
    SHARED_SETTINGS = ("should_trace", "check_include", "warn", "data", "file_tracers",
                       "should_trace_cache", "trace_arcs")

    def thread_tracer(self) -> CTracer:
        """A new CTracer for another thread, recording into this session's dictionaries."""
        tracer = CTracer()
        for name in self.SHARED_SETTINGS:
            setattr(tracer, name, getattr(self.tracer, name))
        return tracer

    def measure(self, program: Program, **fields) -> CFileDisposition:
        record = disposition(program.path, **fields)
        self.dispositions[program.path] = record
        return record

    def use_contexts(self, should_start: Callable):
        self.tracer.should_start_context = should_start
        self.tracer.switch_context = self.contexts.append

    def fix_mode(self):
        """start() fixes lines or arcs mode; started and stopped on one line, nothing is traced."""
        self.tracer.start(); self.tracer.stop()  # noqa: E702

    def run(self, function: Callable, *args):
        """Calls function(*args) with the tracer installed on this thread."""
        self.tracer.start()
        try:
            return function(*args)
        finally:
            self.tracer.stop()

    @property
    def data(self) -> dict:
        return self.tracer.data

    def records(self, program_or_name) -> set:
        name = program_or_name.path if isinstance(program_or_name, Program) else program_or_name
        return set(self.tracer.data.get(name, {}))


def feed(tracer: CTracer, frame, event: str, lineno: int = 0):
    """Hands one event to the tracer through its Python-callable path, as an interpreter
    would. A "call" event installs the tracer's direct callback on this thread; it is taken
    off again on the same line, so that no event of this helper's own reaches the tracer
    (a failing event may let the except line through; tests of failures don't read data)."""
    try:
        result = tracer(frame, event, None, lineno); sys.settrace(None)  # noqa: E702
    except BaseException:
        sys.settrace(None)
        raise
    return result
