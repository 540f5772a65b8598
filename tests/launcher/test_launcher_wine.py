"""The cross-built launcher under Wine, starting stub interpreters that record how they were
started: which variant, with which command line, with or without a console window."""

from __future__ import annotations

import shutil
import subprocess
import time
from pathlib import Path

import pytest

from wine_harness import WINE_TIMEOUT, Layout, install_layout, windows_path

CONSOLE = "orvane.exe"
WINDOWLESS = "orvanew.exe"


def test_session_starts_once_the_prefix_has_finished_booting(wine) -> None:
    # A program started while the new prefix's first start-up still ran raced it: under load
    # the windowless interpreter then wrote no result now and then.
    assert wine.running_at_start == ()


def root_property(wine, name: str) -> str:
    """A property of the display's root window as xprop prints it."""
    return subprocess.run(["xprop", "-root", name], env=wine.env, capture_output=True, text=True,
                          check=True, timeout=WINE_TIMEOUT).stdout


def test_display_stays_up_between_programs(layout: Layout) -> None:
    # Whether the console interpreter gets its window is decided by a window that conhost
    # opens on the session's display. A display that resets once its last client has gone
    # (after every program) drops a client that connects meanwhile, and a busy machine then
    # reports no console window. A reset also clears the root window's properties.
    if shutil.which("xprop") is None:
        pytest.skip("xprop is not installed (bash scripts/setup.sh)")
    subprocess.run(["xprop", "-root", "-f", "ORVANE_SESSION", "8s", "-set", "ORVANE_SESSION",
                    "kept"], env=layout.wine.env, check=True, timeout=WINE_TIMEOUT)
    assert layout.start("-c", "pass") == 0
    assert_started(layout, CONSOLE, "-c pass")
    assert '"kept"' in root_property(layout.wine, "ORVANE_SESSION")


def assert_started(layout: Layout, interpreter: str, argument_text: str) -> None:
    assert layout.message() is None
    record = layout.record()
    assert record is not None, "no interpreter was started"
    assert record.module == windows_path(layout.interpreters / interpreter)
    assert record.command_line == interpreter + " " + argument_text
    # A console window exists only for the console variant: CREATE_NEW_CONSOLE against
    # CREATE_NO_WINDOW (both stubs are console programs, so the flag decides).
    assert record.console_window == (interpreter == CONSOLE)


@pytest.mark.parametrize(
    ("after_program_name", "argument_text", "interpreter"),
    [
        ("", "", WINDOWLESS),
        (' -c "import sys; print(sys.argv)"', '-c "import sys; print(sys.argv)"', CONSOLE),
        (" --command run.py", "--command run.py", CONSOLE),
        (" --config=site.ini", "--config=site.ini", CONSOLE),
        (' "D:\\scans\\run-c7\\a.img"', '"D:\\scans\\run-c7\\a.img"', CONSOLE),
        (' \t  "D:\\scans\\image 01.img"  x', '"D:\\scans\\image 01.img"  x', WINDOWLESS),
        (" -C x", "-C x", WINDOWLESS),
    ],
)
@pytest.mark.parametrize("quoted_name", [True, False], ids=["quoted-name", "bare-name"])
def test_variant_and_command_line(layout: Layout, after_program_name: str, argument_text: str,
                                  interpreter: str, quoted_name: bool) -> None:
    name = f'"{windows_path(layout.launcher)}"' if quoted_name else "orvane_launcher.exe"
    assert layout.start_exact(name + after_program_name) == 0
    assert_started(layout, interpreter, argument_text)


def test_started_by_wine_without_arguments(layout: Layout) -> None:
    assert layout.start() == 0
    assert_started(layout, WINDOWLESS, "")


@pytest.mark.parametrize(
    "argument_text",
    [
        '"C:\\Users\\\u0417\u043e\u044f\\\u03a9mega \u6587\u4ef6 \U0001F600.img"',
        "-c \"print('\u0416\u2603')\"",
        ("\u0424\u0430\u0439\u043b_\u6587\u4ef6_" * 400) + "x" * 3000,
    ],
    ids=["double-clicked-file", "command-above-latin1", "several-thousand-units"],
)
def test_argument_text_arrives_intact(layout: Layout, argument_text: str) -> None:
    assert layout.start_exact("orvane_launcher.exe " + argument_text) == 0
    assert_started(layout, CONSOLE if "-c" in argument_text else WINDOWLESS, argument_text)


def test_command_line_up_to_the_system_limit(layout: Layout) -> None:
    # A child command line of 32766 units (the limit, 32767, counts the terminator) is the
    # longest that starts. The launcher's own line can only leave room for a longer one when
    # its program name is shorter than the interpreter's, hence "o".
    longest = "x" * (32766 - len(WINDOWLESS + " "))
    assert layout.start_exact("o " + longest) == 0
    assert_started(layout, WINDOWLESS, longest)

    layout.record_file.unlink()
    assert layout.start_exact("o " + longest + "x") != 0
    assert layout.record() is None
    assert_failure_reported(layout, WINDOWLESS,
                            "The command line is too long: 32767 characters, at most 32766.")


@pytest.mark.parametrize("arguments", [(), ("-c", "raise SystemExit(7)")],
                         ids=["windowless", "console"])
@pytest.mark.parametrize("exit_code", [1, 7, 255, 0xC0000005], ids=["1", "7", "255", "crashed"])
def test_exit_code_is_zero_after_the_interpreter_ended(layout: Layout, arguments: tuple[str, ...],
                                                       exit_code: int) -> None:
    # The stub sleeps before it writes its record, so the record existing when the launcher
    # has ended shows that the launcher waited for it.
    assert layout.start(*arguments, exit_code=exit_code, delay_ms=500) == 0
    assert layout.record() is not None


def assert_failure_reported(layout: Layout, interpreter: str, reason: str | None = None) -> None:
    """The launcher's message names the interpreter it could not start, then why."""
    message = layout.message()
    assert message is not None, "no message was shown"
    heading = "The application could not be started.\n\n"
    assert message.startswith(heading), message
    file, why = message[len(heading):].split("\n", 1)
    assert file == windows_path(layout.interpreters / interpreter)
    assert why.strip() and (reason is None or why == reason), message


@pytest.mark.parametrize(
    ("missing", "arguments"),
    [("orvane", ()), ("orvane", ("-c", "pass")), ("orvane/orvane.exe", ("-c", "pass")),
     ("orvane/orvanew.exe", ()), ("orvane/python313.dll", ()),
     ("orvane/python313.dll", ("-c", "pass"))],
    ids=["no-directory", "no-directory-console", "no-console-interpreter",
         "no-windowless-interpreter", "no-dll", "no-dll-console"],
)
def test_failed_start_is_reported_and_ends_non_zero(layout: Layout, missing: str,
                                                    arguments: tuple[str, ...]) -> None:
    target = layout.app / missing
    if target.is_dir():
        shutil.rmtree(target)
    else:
        target.unlink()
    assert layout.start(*arguments) != 0
    assert layout.record() is None
    assert_failure_reported(layout, CONSOLE if arguments else WINDOWLESS)


def test_failed_start_shows_a_message_box(layout: Layout) -> None:
    # Without the tests' message file the message appears in a box titled "Orvane", and the
    # launcher waits for the user to close it.
    if shutil.which("xwininfo") is None:
        pytest.skip("xwininfo is not installed (bash scripts/setup.sh)")
    shutil.rmtree(layout.interpreters)
    with open(layout.wine.logs / "message-box.log", "wb") as log:
        launcher = subprocess.Popen(["wine", str(layout.launcher)], env=layout.wine.env,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=log)
    try:
        deadline = time.monotonic() + WINE_TIMEOUT
        while '"Orvane"' not in subprocess.run(["xwininfo", "-root", "-tree"], env=layout.wine.env,
                                               capture_output=True, text=True, check=True,
                                               timeout=WINE_TIMEOUT).stdout:
            assert launcher.poll() is None, "the launcher ended without showing a box"
            assert time.monotonic() < deadline, "no message box appeared"
            time.sleep(0.1)
    finally:
        launcher.kill()
        launcher.wait(timeout=WINE_TIMEOUT)
    assert layout.message() is None


def nested_directory(base: Path, extra_length: int) -> Path:
    """A directory under `base` whose Windows path is `extra_length` characters longer."""
    directory = base
    while extra_length > 0:
        part = min(60, extra_length - 1)
        if extra_length - (part + 1) == 1:
            part -= 1  # leave no single character: a component costs at least two
        directory = directory / ("\u0434" * part)
        extra_length -= part + 1
    return directory


def test_deep_install_path(wine, tmp_path: Path) -> None:
    # Wine starts no program whose path has 260 characters or more, so the interpreter's path
    # gets 259; the launcher's own path is then 260 long, one more than a MAX_PATH buffer holds.
    interpreter_tail = len("\\orvane\\" + WINDOWLESS)
    app_length = 259 - interpreter_tail
    root = nested_directory(tmp_path, app_length - len(windows_path(tmp_path / "app")))
    deep = install_layout(wine, root)
    assert len(windows_path(deep.interpreters / WINDOWLESS)) == 259
    assert len(windows_path(deep.launcher)) == 260
    assert deep.start("scan.img") == 0
    assert_started(deep, WINDOWLESS, "scan.img")
