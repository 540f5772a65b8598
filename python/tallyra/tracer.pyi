"""Fast tallyra tracer."""
import sys
from collections.abc import Callable, Hashable
from types import FrameType
from typing import Self

from typing_extensions import disjoint_base

# Every attribute reads as None until the Python side sets it.

@disjoint_base
class CFileDisposition:
    """CFileDisposition objects"""

    original_filename: str | None
    canonical_filename: str | None
    # The key of the file's records in CTracer.data.
    source_filename: str | None
    # The file is measured only when this is True itself.
    trace: bool | None
    reason: str | None
    # None, or the file-tracer plug-in object that measures the file.
    file_tracer: object
    has_dynamic_filename: bool | None

    # The arguments are accepted and ignored.
    def __new__(cls, *args: object, **kwargs: object) -> Self: ...

# Line numbers in lines mode, (from line, to line) arcs in arcs mode; a negative line number
# stands for the outside of the code object.
_FileRecords = dict[int, None] | dict[tuple[int, int], None]

@disjoint_base
class CTracer:
    """CTracer objects"""

    should_trace: Callable[[str, FrameType], CFileDisposition | None] | None
    check_include: Callable[[str, FrameType], bool] | None
    warn: Callable[[str], object] | None
    concur_id_func: Callable[[], Hashable] | None
    data: dict[str, _FileRecords] | None
    file_tracers: dict[str, str] | None
    should_trace_cache: dict[str, CFileDisposition | None] | None
    trace_arcs: bool | None
    should_start_context: Callable[[FrameType], str | None] | None
    switch_context: Callable[[str | None], object] | None

    # The arguments are accepted and ignored.
    def __init__(self, *args: object, **kwargs: object) -> None: ...
    # As a Python trace function: the tracer itself, which stays the frame's trace function.
    def __call__(self, frame: FrameType, event: str, arg: object, lineno: int = 0) -> Self: ...
    # Positional arguments are accepted and ignored by all three.
    def start(self, /, *args: object) -> Self:
        """Start the tracer: the calling thread's trace function from now on."""
    def stop(self, /, *args: object) -> None:
        """Stop the tracer"""
    def get_stats(self, /, *args: object) -> None:
        """Get statistics about the tracing (none are kept)."""

if sys.version_info >= (3, 12):
    @disjoint_base
    class CMonitor:
        """CMonitor objects"""

        should_trace: Callable[[str, FrameType], CFileDisposition | None] | None
        check_include: Callable[[str, FrameType], bool] | None
        warn: Callable[[str], object] | None
        concur_id_func: Callable[[], Hashable] | None
        data: dict[str, _FileRecords] | None
        file_tracers: dict[str, str] | None
        should_trace_cache: dict[str, CFileDisposition | None] | None
        trace_arcs: bool | None
        should_start_context: Callable[[FrameType], str | None] | None
        switch_context: Callable[[str | None], object] | None

        # The arguments are accepted and ignored.
        def __init__(self, *args: object, **kwargs: object) -> None: ...
        # Positional arguments are accepted and ignored by all three.
        def start(self, /, *args: object) -> Self:
            """Start recording, in every thread of the process."""
        def stop(self, /, *args: object) -> None:
            """Stop the tracer"""
        def get_stats(self, /, *args: object) -> dict[str, int]:
            """Get statistics about the tracing"""
