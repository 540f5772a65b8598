"""The tree shows core and glue: in each module folder the py_* files are the glue, the only
ones that see Python; every other source file is a plain C++ core."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULE_DIRS = ["ext/quenta", "ext/zarvex", "ext/_strell", "ext/common", "h5fd"]
SEES_PYTHON = re.compile(r'#include\s+[<"](Python\.h|pyglue/|py_)')


def sources():
    for folder in MODULE_DIRS:
        for path in sorted((ROOT / folder).glob("*.[ch]pp")):
            yield pytest.param(path, id=str(path.relative_to(ROOT)))


@pytest.mark.parametrize("path", list(sources()))
def test_only_py_files_see_python(path):
    sees_python = bool(SEES_PYTHON.search(path.read_text()))
    assert sees_python == path.name.startswith("py_"), path.name


# The tracer's rooms: tracer/core/ is the recording core that both receivers share,
# tracer/settrace/ (CTracer) and tracer/monitoring/ (CMonitor) build on it. Only the settrace
# room may see the interpreter's private headers, and only through frame_internals.hpp.
SOURCE_DIRS = ["ext", "pyglue", "h5fd", "tracer", "launcher", "tests/cpp", "fuzz", "bench"]
SOURCE_SUFFIXES = {".c", ".h", ".cc", ".cpp", ".hpp"}
SEES_INTERNALS = re.compile(
    r'^\s*#\s*(include\s+[<"]([^">]*/)?(internal/|pycore_)|define\s+Py_BUILD_CORE\b)', re.M
)
INCLUDES_RECEIVER = re.compile(r'^\s*#\s*include\s+"tracer/(settrace|monitoring)/', re.M)
INCLUDES_FRAME_INTERNALS = re.compile(
    r'^\s*#\s*include\s+"tracer/settrace/frame_internals\.hpp"', re.M
)
SETTRACE = pathlib.PurePosixPath("tracer/settrace")
FRAME_INTERNALS = SETTRACE / "frame_internals.hpp"


def all_sources():
    for folder in SOURCE_DIRS:
        for path in sorted((ROOT / folder).rglob("*")):
            if path.suffix in SOURCE_SUFFIXES:
                yield pathlib.PurePosixPath(path.relative_to(ROOT).as_posix())


def test_only_frame_internals_sees_the_interpreters_private_headers():
    seeing = [path for path in all_sources() if SEES_INTERNALS.search((ROOT / path).read_text())]
    assert seeing == [FRAME_INTERNALS]


def test_frame_internals_are_included_by_settrace_sources_only():
    including = [
        path for path in all_sources() if INCLUDES_FRAME_INTERNALS.search((ROOT / path).read_text())
    ]
    assert including, "nothing includes frame_internals.hpp: the check would hold vacuously"
    outside = [path for path in including if path.parent != SETTRACE or path.suffix != ".cpp"]
    assert outside == []


@pytest.mark.parametrize(
    "path",
    [pytest.param(p, id=str(p)) for p in all_sources() if p.parts[:2] == ("tracer", "core")],
)
def test_tracer_core_includes_nothing_of_the_receivers(path):
    found = INCLUDES_RECEIVER.search((ROOT / path).read_text())
    assert found is None, found.group(0)
