"""Fixtures of the Windows build's tests, run on the build host by scripts/test_windows.sh: the
wheel and bundle that scripts/build_windows.sh made, and the launcher tests' Wine session (one
fresh prefix under a virtual display), taken over from tests/launcher/conftest.py."""

from __future__ import annotations

import importlib.util
import sys
import zipfile
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
DIST = REPO / "dist" / "windows"
BUNDLE = DIST / "bundle"

sys.path.insert(0, str(REPO / "tests" / "launcher"))
_spec = importlib.util.spec_from_file_location("launcher_conftest",
                                               REPO / "tests" / "launcher" / "conftest.py")
_launcher = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_launcher)
launcher_build = _launcher.launcher_build
wine = _launcher.wine


def _built(path: Path) -> Path:
    if not path.exists():
        pytest.fail(f"{path} is missing: run bash scripts/build_windows.sh first")
    return path


@pytest.fixture(scope="session")
def wheel() -> zipfile.ZipFile:
    found = sorted(DIST.glob("lumora_native-*-cp311-cp311-win_amd64.whl"))
    _built(found[-1] if found else DIST / "lumora_native-<version>-cp311-cp311-win_amd64.whl")
    with zipfile.ZipFile(found[-1]) as archive:
        yield archive


@pytest.fixture(scope="session")
def bundle() -> Path:
    return _built(BUNDLE)
