"""Small fixtures shared by the suites."""
import importlib
import os
import pathlib
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
NATIVE_BUILD = pathlib.Path(os.environ.get("LUMORA_NATIVE_BUILD", ROOT / "build" / "native"))


@pytest.fixture(scope="session")
def frame_probe():
    """The test-only extension module over the frame, built in the native test tree."""
    python_dir = NATIVE_BUILD / "python"
    if not list(python_dir.glob("_frame_probe*.so")) + list(python_dir.glob("_frame_probe*.pyd")):
        subprocess.run(["cmake", "-S", str(ROOT / "tests" / "cpp"), "-B", str(NATIVE_BUILD), "-G", "Ninja",
                        f"-DPython_EXECUTABLE={sys.executable}"], check=True, stdout=subprocess.DEVNULL)
        subprocess.run(["cmake", "--build", str(NATIVE_BUILD), "--target", "_frame_probe"], check=True,
                       stdout=subprocess.DEVNULL)
    sys.path.insert(0, str(python_dir))
    try:
        return importlib.import_module("_frame_probe")
    finally:
        sys.path.remove(str(python_dir))

# The Windows build's tests need the cross-built wheel and bundle; scripts/test_windows.sh runs
# them after building those.
collect_ignore = [] if os.environ.get("LUMORA_WINDOWS_TESTS") else ["windows"]
