"""Module initialisation as the interpreter's import machinery sees it."""
import subprocess
import sys

import pytest

IMAGE_MODULES = ["lumora.ext.quenta", "lumora.ext.zarvex", "lumora.ext._strell"]

# NumPy made unimportable: the first import of the module fails inside its initialisation.
FAILED_IMPORT = """
import importlib, sys
sys.modules["numpy"] = None
for attempt in (1, 2):
    try:
        importlib.import_module({name!r})
    except ImportError:
        pass
    else:
        raise SystemExit(f"attempt {{attempt}} handed out a module")
    assert {name!r} not in sys.modules, sys.modules[{name!r}]
"""


@pytest.mark.parametrize("name", IMAGE_MODULES)
def test_failed_initialisation_leaves_no_usable_module(name):
    run = subprocess.run([sys.executable, "-c", FAILED_IMPORT.format(name=name)], capture_output=True, text=True)
    assert run.returncode == 0, run.stdout + run.stderr
