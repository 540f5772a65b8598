"""Fast tallyra tracer."""
import sys
from types import FrameType
from typing import Any, Callable, Dict, Optional

class CFileDisposition:
    """CFileDisposition objects"""

    original_filename: Any
    canonical_filename: Any
    source_filename: Any
    trace: Any
    reason: Any
    file_tracer: Any
    has_dynamic_filename: Any

class CTracer:
    """CTracer objects"""

    should_trace: Optional[Callable[[str, FrameType], Optional[CFileDisposition]]]
    check_include: Optional[Callable[[Any, FrameType], Any]]
    warn: Optional[Callable[[str], Any]]
    concur_id_func: Optional[Callable[[], Any]]
    data: Optional[Dict[Any, Dict[Any, None]]]
    file_tracers: Optional[Dict[Any, Any]]
    should_trace_cache: Optional[Dict[Any, Optional[CFileDisposition]]]
    trace_arcs: Any
    should_start_context: Optional[Callable[[FrameType], Any]]
    switch_context: Optional[Callable[[Any], Any]]

    def __init__(self, *args: Any, **kwargs: Any) -> None: ...
    def __call__(self, frame: FrameType, event: str, arg: Any, lineno: int = ...) -> "CTracer": ...
    def start(self, *args: Any) -> "CTracer":
        """Start the tracer"""
    def stop(self, *args: Any) -> None:
        """Stop the tracer"""
    def get_stats(self, *args: Any) -> None:
        """Get statistics about the tracing"""

if sys.version_info >= (3, 12):
    class CMonitor:
        """CMonitor objects"""

        should_trace: Optional[Callable[[str, FrameType], Optional[CFileDisposition]]]
        check_include: Optional[Callable[[Any, FrameType], Any]]
        warn: Optional[Callable[[str], Any]]
        concur_id_func: Optional[Callable[[], Any]]
        data: Optional[Dict[Any, Dict[Any, None]]]
        file_tracers: Optional[Dict[Any, Any]]
        should_trace_cache: Optional[Dict[Any, Optional[CFileDisposition]]]
        trace_arcs: Any
        should_start_context: Optional[Callable[[FrameType], Any]]
        switch_context: Optional[Callable[[Any], Any]]

        def __init__(self, *args: Any, **kwargs: Any) -> None: ...
        def start(self, *args: Any) -> "CMonitor":
            """Start the tracer"""
        def stop(self, *args: Any) -> None:
            """Stop the tracer"""
        def get_stats(self, *args: Any) -> Dict[str, int]:
            """Get statistics about the tracing"""
