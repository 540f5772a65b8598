"""Both recorders against a hostile or careless Python side: containers replaced while they are
searched, callbacks called by hand, a should_trace that keeps failing, another tool on the
monitoring id, and the memory and records of CMonitor's arcs mode."""
import gc
import inspect
import os
import subprocess
import sys
import textwrap

import pytest

import tallyra.tracer as tracer_module
from tallyra.tracer import CFileDisposition, CTracer

from tracer_support.driver import TraceSession
from tracer_support.fixtures import make_program  # noqa: F401 (a fixture)

CMonitor = getattr(tracer_module, "CMonitor", None)
needs_monitoring = pytest.mark.skipif(sys.version_info < (3, 12),
                                      reason="the monitoring API exists from 3.12 on")
RECORDERS = [pytest.param("CTracer", id="CTracer"),
             pytest.param("CMonitor", id="CMonitor", marks=needs_monitoring)]


def run_child(source, tmp_path):
    """Runs `source` in a fresh interpreter whose freed memory is scribbled over at once, so
    that a read of a freed object crashes instead of finding the old contents."""
    script = tmp_path / "child.py"
    script.write_text(textwrap.dedent(source))
    env = dict(os.environ, PYTHONMALLOC="malloc", MALLOC_PERTURB_="190")
    return subprocess.run([sys.executable, str(script)], capture_output=True, text=True,
                          env=env, timeout=120)


# ---------------------------------------------------------------------------------------------
# A container replaced by a key's __eq__ while the recorder searches or writes it

REPLACED_CONTAINER = """
import sys
from tallyra import tracer as module

recorder = getattr(module, RECORDER)()
replaced = REPLACED
target = TARGET

class Name(str):
    # Equal to nothing; its first comparison replaces the recorder's container, which drops
    # the old one's last reference while that one is being searched.
    fired = False
    def __eq__(self, other):
        if not Name.fired:
            Name.fired = True
            setattr(recorder, replaced, {})
        return False
    __hash__ = str.__hash__

class Plugin:
    _tallyra_plugin_name = "plugin"
class FileTracer:
    _tallyra_plugin = Plugin()
    def line_number_range(self, frame):
        return frame.f_lineno, frame.f_lineno

record = module.CFileDisposition()
record.trace = True
record.source_filename = Name(target) if replaced != "should_trace_cache" else target
record.file_tracer = FileTracer() if replaced == "file_tracers" else None
record.has_dynamic_filename = False

def should_trace(filename, frame):
    return record if filename == target else None

recorder.should_trace = should_trace
recorder.check_include = lambda filename, frame: True
recorder.warn = lambda message: None
recorder.trace_arcs = ARCS
for attribute in ("data", "file_tracers", "should_trace_cache"):
    # A different key object of the same text: its hash matches, so __eq__ runs.
    setattr(recorder, attribute, {Name(target): {}} if attribute == replaced else {})

namespace = {}
exec(compile("def work(n):\\n    return n + 1\\n", target, "exec"), namespace)
recorder.start()
namespace["work"](1)
recorder.stop()
print("fired", Name.fired)
"""


@pytest.mark.parametrize("recorder", RECORDERS)
@pytest.mark.parametrize("replaced", ["data", "should_trace_cache", "file_tracers"])
@pytest.mark.parametrize("arcs", [False, True], ids=["lines", "arcs"])
def test_a_container_replaced_during_its_own_lookup_is_held(tmp_path, recorder, replaced, arcs):
    if recorder == "CMonitor" and replaced == "file_tracers":
        pytest.skip("CMonitor does not measure files with a file tracer")
    source = (REPLACED_CONTAINER.replace("RECORDER", repr(recorder))
              .replace("REPLACED", repr(replaced))
              .replace("TARGET", repr(str(tmp_path / "measured.py")))
              .replace("ARCS", repr(arcs)))
    done = run_child(source, tmp_path)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.split() == ["fired", "True"]
