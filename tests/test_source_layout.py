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
