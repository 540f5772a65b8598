"""The tree shows core and glue: in each module folder the py_* files are the glue, the only
ones that see Python; every other source file is a plain C++ core. And an include says where a
header lives: a project header is named from the project root ("ext/zarvex/pck_decode.hpp"),
or, for the glue library's public headers, from their own root ("pyglue/ref.hpp")."""
import pathlib
import re

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
MODULE_DIRS = ["ext/quenta", "ext/zarvex", "ext/_strell", "ext/common", "h5fd"]
SEES_PYTHON = re.compile(r'#include\s+[<"](Python\.h|pyglue/|([\w.-]+/)*py_)')


def sources():
    for folder in MODULE_DIRS:
        for path in sorted((ROOT / folder).glob("*.[ch]pp")):
            yield pytest.param(path, id=str(path.relative_to(ROOT)))


@pytest.mark.parametrize("path", list(sources()))
def test_only_py_files_see_python(path):
    sees_python = bool(SEES_PYTHON.search(path.read_text()))
    assert sees_python == path.name.startswith("py_"), path.name


# The top-level folders that hold no sources of ours: the build's output, the package skeletons.
NOT_SOURCES = {"build", "dist", "python"}
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp"}
PYGLUE_HEADERS = ROOT / "pyglue" / "include"
INCLUDE = re.compile(r'^\s*#\s*include\s*[<"]([^">]+)[">]', re.M)


def project_files():
    for top in sorted(ROOT.iterdir()):
        if top.is_dir() and not top.name.startswith(".") and top.name not in NOT_SOURCES:
            yield from (path for path in sorted(top.rglob("*")) if path.suffix in SOURCE_SUFFIXES)


def bare_includes(text: str, folder: pathlib.Path, headers: set[pathlib.Path]) -> list[str]:
    """The includes in `text`, a source in `folder`, that name a project header other than from
    the root (or as "pyglue/..."): relative to the folder, or by a trailing part of its path."""
    found = []
    for name in INCLUDE.findall(text):
        if (ROOT / name).resolve() in headers or (PYGLUE_HEADERS / name).resolve() in headers:
            continue
        tail = "/" + name
        if (folder / name).resolve() in headers or any(
                header.as_posix().endswith(tail) for header in headers):
            found.append(name)
    return found


def layout_sources():
    for path in project_files():
        yield pytest.param(path, id=path.relative_to(ROOT).as_posix())


@pytest.fixture(scope="module")
def project_headers() -> set[pathlib.Path]:
    return {path.resolve() for path in project_files() if path.suffix in {".h", ".hpp"}}


@pytest.mark.parametrize("path", list(layout_sources()))
def test_project_headers_are_included_from_the_root(path, project_headers):
    assert bare_includes(path.read_text(errors="replace"), path.parent, project_headers) == []


@pytest.mark.parametrize("include, bare", [
    ('#include "ext/zarvex/pck_decode.hpp"', False),
    ('#include "pyglue/ref.hpp"', False),
    ("#include <Python.h>", False),
    ("#include <vector>", False),
    ('#include "pck_decode.hpp"', True),        # the file's own folder
    ('#include "zarvex/pck_decode.hpp"', True),  # a trailing part of the path
    ("#include <cpu_features.hpp>", True),       # another folder, by its name alone
    ('#include "ref.hpp"', True),                # a glue header by its name alone
])
def test_a_bare_include_is_found(project_headers, include, bare):
    # As written in a source beside the pack codec's own files.
    found = bare_includes(include + "\n", ROOT / "ext" / "zarvex", project_headers)
    assert found == ([include.split()[1][1:-1]] if bare else [])


# The tracer's rooms: tracer/core/ is the recording core that both receivers share,
# tracer/settrace/ (CTracer) and tracer/monitoring/ (CMonitor) build on it. Only the settrace
# room may see the interpreter's private headers, and only through frame_internals.hpp.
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
    for path in project_files():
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
