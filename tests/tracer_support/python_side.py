"""Stand-ins for what the Python side hands a CTracer in several suites: trace functions,
file-tracer plug-ins and concurrency-context identities."""
import asyncio


def sentinel_trace(frame, event, arg):
    return None


def raising(*args):
    raise LookupError("from the Python side")


class Plugin:
    def __init__(self, name="tplug"):
        self._tallyra_plugin_name = name
        self._tallyra_enabled = True


class FileTracer:
    """Answers line_number_range from a script, then (-1, -1): one answer per line event."""

    def __init__(self, plugin=None, ranges=(), sources=(), then=(-1, -1)):
        self._tallyra_plugin = plugin or Plugin()
        self.ranges = list(ranges)
        self.sources = list(sources)
        self.then = then
        self.range_calls = 0

    def line_number_range(self, frame):
        self.range_calls += 1
        answer = self.ranges.pop(0) if self.ranges else self.then
        if isinstance(answer, Exception):
            raise answer
        return answer

    def dynamic_source_filename(self, filename, frame):
        answer = self.sources.pop(0) if self.sources else None
        if isinstance(answer, Exception):
            raise answer
        return answer


class Identity:
    """A concurrency-context identity: hashable and weakly referenceable."""


def current_task_identity():
    try:
        task = asyncio.current_task()
    except RuntimeError:
        task = None
    return task if task is not None else OUTSIDE_TASKS


OUTSIDE_TASKS = Identity()
