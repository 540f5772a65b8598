"""What the launcher's tests need to run Windows programs under Wine: the cross-built
executables, Wine calls whose output goes to files (never to pipes, which can keep Wine from
ending) with a timeout each, a virtual X display, and the launcher's installed layout with
the stub interpreters' records."""

from __future__ import annotations

import os
import select
import shutil
import subprocess
from dataclasses import dataclass
from pathlib import Path

import pytest

REPO = Path(__file__).resolve().parents[2]
BUILD = REPO / "build" / "windows-launcher" / "launcher"  # the top-level preset of that name
LAUNCHER_EXE = BUILD / "orvane_launcher.exe"
STUBS = BUILD.parent / "tests" / "launcher" / "stubs"  # the same build, tests/launcher/stubs
STUB_EXE = STUBS / "stub_interpreter.exe"
STUB_DLL = STUBS / "python313.dll"  # which the interpreter stub imports
SPAWN_EXE = STUBS / "spawn.exe"

WINE_TIMEOUT = 60  # seconds for one program run; a hang fails the test instead of the run


def windows_path(path: Path) -> str:
    """The path as Windows programs see it through Wine's Z: drive."""
    return "Z:" + str(path).replace("/", "\\")


@dataclass
class Wine:
    env: dict[str, str]
    logs: Path
    runs: int = 0
    # What ran in the prefix when the session was handed over, before any test's program.
    running_at_start: tuple[str, ...] = ()

    def run(self, program: Path, *arguments: str, env: dict[str, str] | None = None,
            null_streams: bool = False) -> int:
        """Runs a Windows program with a Unix argument vector; its exit code. With null_streams
        its standard streams are the null device instead of a log file, as when the desktop
        starts it: Wine 8.0 passes a regular file on as a handle that the Python runtime of a
        child process cannot set up its streams on."""
        self.runs += 1
        log = self.logs / f"run{self.runs}.log"
        with open(log, "wb") as output:
            target = subprocess.DEVNULL if null_streams else output
            completed = subprocess.run(["wine", str(program), *arguments],
                                       env={**self.env, **(env or {})},
                                       stdin=subprocess.DEVNULL, stdout=target, stderr=target,
                                       timeout=WINE_TIMEOUT)
        return completed.returncode

    def spawn(self, program: Path, command_line: str, env: dict[str, str] | None = None) -> int:
        """Runs a Windows program with exactly `command_line` as its command line, through the
        spawn helper; the program's exit code (250 and up: the helper failed)."""
        request = self.logs / f"request{self.runs + 1}.txt"
        text = windows_path(program) + "\n" + command_line
        request.write_bytes(text.encode("utf-16-le", "surrogatepass"))
        return self.run(SPAWN_EXE, env={**(env or {}),
                                        "ORVANE_SPAWN_REQUEST": windows_path(request)})


def prefix_processes(prefix: str) -> list[str]:
    """The command lines of the Windows processes now running in a Wine prefix (Linux /proc)."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            environment = (entry / "environ").read_bytes().split(b"\0")
            command = (entry / "cmdline").read_bytes().replace(b"\0", b" ").decode(errors="replace")
        except OSError:
            continue  # ended meanwhile, or not ours to read
        if b"WINEPREFIX=" + prefix.encode() in environment and ".exe" in command.lower():
            found.append(command.strip())
    return found


def start_xvfb(log) -> tuple[subprocess.Popen, str]:
    """A virtual display for the session. -noreset: by default the server resets whenever its
    last client disconnects, which here is after every program that opened a window (the
    console window's conhost, the desktop process); a client of the next program that connects
    meanwhile is dropped with the reset, and under load that window is wide enough to hit."""
    read_end, write_end = os.pipe()
    try:
        server = subprocess.Popen(["Xvfb", "-displayfd", str(write_end), "-screen", "0",
                                   "800x600x24", "-nolisten", "tcp", "-noreset"],
                                  pass_fds=(write_end,), stdin=subprocess.DEVNULL,
                                  stdout=log, stderr=log)
        os.close(write_end)
        ready, _, _ = select.select([read_end], [], [], 30)
        number = os.read(read_end, 32).decode().strip() if ready else ""
    finally:
        os.close(read_end)
    if not number:
        server.kill()
        server.wait()
        pytest.fail("Xvfb did not report its display")
    return server, ":" + number


@dataclass
class StubRecord:
    module: str  # the interpreter stub's own path
    console_window: bool
    command_line: str  # GetCommandLineW() of the stub, unchanged


@dataclass
class Layout:
    """app/orvane_launcher.exe beside app/orvane/orvane.exe, app/orvane/orvanew.exe and the
    python313.dll they import."""

    wine: Wine
    app: Path
    record_file: Path
    message_file: Path

    @property
    def launcher(self) -> Path:
        return self.app / "orvane_launcher.exe"

    @property
    def interpreters(self) -> Path:
        return self.app / "orvane"

    def stub_env(self, exit_code: int, delay_ms: int) -> dict[str, str]:
        return {"ORVANE_LAUNCHER_MESSAGE_FILE": windows_path(self.message_file),
                "ORVANE_STUB_RECORD": windows_path(self.record_file),
                "ORVANE_STUB_EXIT_CODE": str(exit_code),
                "ORVANE_STUB_DELAY_MS": str(delay_ms)}

    def start(self, *arguments: str, exit_code: int = 0, delay_ms: int = 0) -> int:
        """Starts the launcher from Wine's command line; its exit code."""
        return self.wine.run(self.launcher, *arguments, env=self.stub_env(exit_code, delay_ms))

    def start_exact(self, command_line: str, exit_code: int = 0, delay_ms: int = 0) -> int:
        """Starts the launcher with exactly this command line; its exit code."""
        return self.wine.spawn(self.launcher, command_line, env=self.stub_env(exit_code, delay_ms))

    def record(self) -> StubRecord | None:
        """What the interpreter stub recorded, or None when no interpreter ran."""
        if not self.record_file.exists():
            return None
        text = self.record_file.read_bytes().decode("utf-16-le", "surrogatepass")
        module, console_window, command_line = text.split("\n", 2)
        return StubRecord(module, console_window == "1", command_line)

    def message(self) -> str | None:
        """What the launcher would have shown in its message box, or None when it showed none."""
        if not self.message_file.exists():
            return None
        return self.message_file.read_bytes().decode("utf-16-le", "surrogatepass")


def install_layout(wine: Wine, root: Path) -> Layout:
    app = root / "app"
    (app / "orvane").mkdir(parents=True)
    shutil.copy(LAUNCHER_EXE, app / "orvane_launcher.exe")
    for name in ("orvane.exe", "orvanew.exe"):
        shutil.copy(STUB_EXE, app / "orvane" / name)
    shutil.copy(STUB_DLL, app / "orvane" / STUB_DLL.name)
    return Layout(wine, app, root / "record.txt", root / "message.txt")
