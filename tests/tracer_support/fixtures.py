"""Fixtures the recorders' suites share; a suite imports the ones it uses."""
import pytest

from tracer_support.driver import Program


@pytest.fixture
def make_program(tmp_path):
    def make(source, stem="prog"):
        return Program(tmp_path, source, stem)
    return make
