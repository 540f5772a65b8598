"""A plain sys.settrace line and arc collector, the yardstick of the tracer's records.

It keeps its state per frame object instead of on a stack, so it needs no interpreter
knowledge: a call event for a frame it has not seen is a start, one for a frame it has seen is
a resumption, and every event of a frame finds that frame's own previous line. An exit arc is
noted at each return event and dropped again if the frame comes back (a suspension); the ones
left at the end are real exits. So a program must finish or close every generator it starts.
"""
from __future__ import annotations

import sys
from typing import Callable, Dict, Set, Tuple


class ReferenceCollector:
    def __init__(self, path: str):
        self.path = path
        self.lines: Set[int] = set()
        self.arcs: Set[Tuple[int, int]] = set()
        self._previous: Dict[object, int] = {}
        self._exits: Dict[object, Tuple[int, int]] = {}

    def _global(self, frame, event, arg):
        if frame.f_code.co_filename != self.path:
            return None
        if frame in self._previous:
            self._exits.pop(frame, None)
        else:
            self._previous[frame] = -frame.f_code.co_firstlineno
        return self._local

    def _local(self, frame, event, arg):
        if event == "line":
            self._exits.pop(frame, None)
            line = frame.f_lineno
            self.lines.add(line)
            self.arcs.add((self._previous[frame], line))
            self._previous[frame] = line
        elif event == "return":
            self._exits[frame] = (self._previous[frame], -frame.f_code.co_firstlineno)
        return self._local

    def run(self, function: Callable[[], object]):
        sys.settrace(self._global)
        try:
            return function()
        finally:
            sys.settrace(None)
            self.arcs |= set(self._exits.values())
            self._exits.clear()
            self._previous.clear()
