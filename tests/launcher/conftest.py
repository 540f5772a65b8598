"""Fixtures of the launcher's tests: the cross-built executables, one fresh Wine prefix with
its server and a virtual X display for the whole session, and the launcher's installed layout
in a temporary directory for each test."""

from __future__ import annotations

import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

from wine_harness import (BUILD, LAUNCHER_EXE, REPO, SPAWN_EXE, STUB_DLL, STUB_EXE, WINE_TIMEOUT,
                          Layout, Wine, install_layout, prefix_processes, start_xvfb)


@pytest.fixture(scope="session")
def launcher_build() -> Path:
    """The build directory, cross-building the launcher and the stubs first if they are missing."""
    if not all(p.exists() for p in (LAUNCHER_EXE, STUB_EXE, STUB_DLL, SPAWN_EXE)):
        if shutil.which("x86_64-w64-mingw32-g++") is None:
            pytest.skip("the mingw-w64 cross compiler is not installed (bash scripts/setup.sh)")
        subprocess.run(["bash", str(REPO / "scripts" / "build_launcher.sh")], check=True,
                       timeout=600)
    return BUILD


@pytest.fixture(scope="session")
def wine(launcher_build: Path):
    """A fresh Wine prefix under a virtual display, its server kept up until the session ends."""
    for tool in ("wine", "wineserver", "Xvfb"):
        if shutil.which(tool) is None:
            pytest.skip(f"{tool} is not installed (bash scripts/setup.sh)")
    root = Path(tempfile.mkdtemp(prefix="orvane-wine-"))
    logs = root / "logs"
    logs.mkdir()
    (root / "prefix").mkdir()  # wineboot fills it
    display_server = None
    env = {**os.environ,
           "WINEPREFIX": str(root / "prefix"),
           "WINEDEBUG": "-all",
           "WINEDLLOVERRIDES": "mscoree,mshtml=",
           "LANG": "C.UTF-8",
           "LC_ALL": "C.UTF-8"}
    try:
        with open(logs / "xvfb.log", "wb") as xvfb_log:
            display_server, env["DISPLAY"] = start_xvfb(xvfb_log)
        # wineboot returns while the new prefix's first start-up still runs (services,
        # devices, the desktop, a second services.exe): a test started then races it. Without
        # a persistent server, the server ends once all of them are done, and wineserver -w
        # waits for exactly that; only then is the session's server started.
        with open(logs / "wineboot.log", "wb") as boot_log:
            subprocess.run(["wine", "wineboot", "-i"], env=env, stdin=subprocess.DEVNULL,
                           stdout=boot_log, stderr=boot_log, check=True, timeout=300)
            subprocess.run(["wineserver", "-w"], env=env, stdin=subprocess.DEVNULL,
                           stdout=boot_log, stderr=boot_log, check=True, timeout=300)
        with open(logs / "wineserver.log", "wb") as server_log:
            subprocess.run(["wineserver", "-p"], env=env, stdin=subprocess.DEVNULL,
                           stdout=server_log, stderr=server_log, check=True,
                           timeout=WINE_TIMEOUT)
        yield Wine(env, logs, running_at_start=tuple(prefix_processes(env["WINEPREFIX"])))
    finally:
        with open(logs / "wineserver-stop.log", "wb") as stop_log:
            subprocess.run(["wineserver", "-k"], env=env, stdin=subprocess.DEVNULL,
                           stdout=stop_log, stderr=stop_log, timeout=WINE_TIMEOUT)
        if display_server is not None:
            display_server.terminate()
            display_server.wait(timeout=30)
        shutil.rmtree(root, ignore_errors=True)


@pytest.fixture
def layout(wine: Wine, tmp_path: Path) -> Layout:
    return install_layout(wine, tmp_path)
