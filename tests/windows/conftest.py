"""Fixtures of the Windows build's tests, run on the build host by scripts/test_windows.sh: the
wheel and bundle that scripts/build_windows.sh made, and the launcher tests' Wine session (one
fresh prefix under a virtual display), taken over from tests/launcher/conftest.py."""

from __future__ import annotations

import importlib.util
import sys
import zipfile
from pathlib import Path

import pytest

sys.path.insert(0, str(Path(__file__).resolve().parent))
from windows_build import BUNDLE, BUNDLE_TAG, DIST, REPO, WHEEL_TAGS  # noqa: E402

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


def open_wheel(tag: str) -> zipfile.ZipFile:
    found = sorted(DIST.glob(f"lumora_native-*-{tag}-{tag}-win_amd64.whl"))
    _built(found[-1] if found else DIST / f"lumora_native-<version>-{tag}-{tag}-win_amd64.whl")
    return zipfile.ZipFile(found[-1])


@pytest.fixture(scope="session", params=WHEEL_TAGS)
def wheel(request) -> zipfile.ZipFile:
    with open_wheel(request.param) as archive:
        archive.tag = request.param
        yield archive


@pytest.fixture(scope="session")
def bundle_wheel() -> zipfile.ZipFile:
    with open_wheel(BUNDLE_TAG) as archive:
        archive.tag = BUNDLE_TAG
        yield archive


@pytest.fixture(scope="session")
def bundle() -> Path:
    return _built(BUNDLE)
