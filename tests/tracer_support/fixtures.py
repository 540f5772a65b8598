"""Fixtures the recorders' suites share; a suite imports the ones it uses."""
import sys
import threading

import pytest

from tracer_support.driver import Program


@pytest.fixture
def make_program(tmp_path):
    def make(source, stem="prog"):
        return Program(tmp_path, source, stem)
    return make


@pytest.fixture(autouse=True)
def no_trace_left_behind():
    """A CTracer suite's test leaves this thread's trace function as it found it, and none for new
    threads."""
    previous = sys.gettrace()
    yield
    sys.settrace(previous)
    threading.settrace(None)
