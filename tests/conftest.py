"""Small fixtures shared by the suites."""
import importlib
import importlib.machinery
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
NATIVE_BUILD = pathlib.Path(os.environ.get("LUMORA_NATIVE_BUILD", ROOT / "build" / "tests"))


@pytest.fixture(scope="session")
def pyglue_probe():
    """The test-only extension module over the glue library, built in the native test tree (preset
    "tests", or the tree LUMORA_NATIVE_BUILD names) for the running interpreter."""
    python_dir = NATIVE_BUILD / "python"
    if not any((python_dir / f"_pyglue_probe{suffix}").exists()
               for suffix in importlib.machinery.EXTENSION_SUFFIXES):
        subprocess.run(["cmake", "--preset", "tests", "-B", str(NATIVE_BUILD),
                        f"-DPython_EXECUTABLE={sys.executable}"], cwd=ROOT, check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(NATIVE_BUILD), "--target", "_pyglue_probe"], check=True,
                       stdout=subprocess.DEVNULL)
    sys.path.insert(0, str(python_dir))
    try:
        return importlib.import_module("_pyglue_probe")
    finally:
        sys.path.remove(str(python_dir))

# The Windows build's tests need the cross-built wheel and bundle; scripts/test_windows.sh runs
# them after building those.
collect_ignore = [] if os.environ.get("LUMORA_WINDOWS_TESTS") else ["windows"]
