"""The modules' C and C++ sources call none of the C runtime functions whose state belongs to one
runtime: the standard streams and their buffers, the environment, the locale, errno read by the
interpreter, and file handles or descriptors handed to or taken from the interpreter. On
Windows each C runtime DLL keeps its own copy of that state, so any such call is correct only
while the modules and the interpreter share one runtime; through the interpreter's API
(sys.stdout, os.environ, an exception made from the errno value read at once) it is correct
whichever runtime a module links."""
from __future__ import annotations

import json
import os
import pathlib
import re
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
# Everything built into the modules; the launcher is a process of its own, the rest is not in
# the wheel.
NOT_IN_THE_MODULES = {"tests", "bench", "fuzz", "launcher", "examples", "scripts", "cmake",
                      "build", "dist", "python", "docs"}
SOURCE_SUFFIXES = {".c", ".cc", ".cpp", ".h", ".hpp"}

# Each pattern is matched against code with comments and literals blanked out.
FORBIDDEN = {
    "a standard stream":
        r"\b(std::)?(stdout|stderr|stdin|cout|cerr|clog|cin|wcout|wcerr)\b"
        r"|\b(printf|vprintf|wprintf|puts|putchar|getchar|scanf|perror|_cputs|_cprintf)\s*\(",
    "the environment":
        r"\b(getenv|_wgetenv|getenv_s|_dupenv_s|_wdupenv_s|secure_getenv|putenv|_putenv|_wputenv"
        r"|_putenv_s|setenv|unsetenv|clearenv)\s*\(|\b(environ|_environ|_wenviron)\b",
    "the locale":
        r"\b(setlocale|_wsetlocale|localeconv|_configthreadlocale|_create_locale|uselocale"
        r"|newlocale)\s*\(|\bstd::locale::global\b",
    "errno read by the interpreter":
        r"\bPyErr_SetFromErrno\w*\s*\(",
    "a file handle or descriptor crossing to or from the interpreter":
        r"\b(PyFile_FromFd|PyObject_AsFileDescriptor|PyObject_Print|PyFile_NewStdPrinter|Py_fopen"
        r"|_Py_fopen_obj|Py_FdIsInteractive|PyRun_\w*File\w*|PyMarshal_\w*File\w*|fdopen|_fdopen"
        r"|_wfdopen|_open_osfhandle|_get_osfhandle|_fileno|fileno)\s*\(",
}
FORBIDDEN_RE = {what: re.compile(pattern) for what, pattern in FORBIDDEN.items()}

# Comments, string and character literals (raw strings included), each replaced by spaces of
# its length with its newlines kept, so that line numbers stay right.
_NOT_CODE = re.compile(
    r'//[^\n]*|/\*.*?\*/|R"(?P<d>[^(\s]*)\(.*?\)(?P=d)"|"(?:\\.|[^"\\\n])*"|\'(?:\\.|[^\'\\\n])*\'',
    re.S)


def code_only(text: str) -> str:
    return _NOT_CODE.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def crossings(text: str) -> list[tuple[int, str, str]]:
    """(line, what, the call) for each forbidden use in a source text."""
    code = code_only(text)
    found = []
    for what, pattern in FORBIDDEN_RE.items():
        for match in pattern.finditer(code):
            found.append((code.count("\n", 0, match.start()) + 1, what, match.group(0).strip()))
    return sorted(found)


def module_sources():
    for folder in sorted(p for p in ROOT.iterdir() if p.is_dir()):
        if folder.name in NOT_IN_THE_MODULES or folder.name.startswith("."):
            continue
        for path in sorted(folder.rglob("*")):
            if path.suffix in SOURCE_SUFFIXES:
                yield pytest.param(path, id=str(path.relative_to(ROOT)))


SOURCES = list(module_sources())


def test_the_scan_sees_every_module_folder():
    folders = {pathlib.Path(p.id).parts[0] for p in SOURCES}
    assert {"ext", "h5fd", "tracer"} <= folders
    assert not folders & NOT_IN_THE_MODULES


@pytest.mark.parametrize("path", SOURCES)
def test_module_source_keeps_runtime_state_inside_the_interpreter(path):
    assert crossings(path.read_text(encoding="utf-8")) == []


@pytest.mark.parametrize(
    ("snippet", "what"),
    [
        ('printf("%d\\n", n);', "a standard stream"),
        ("std::fputs(text, stderr);", "a standard stream"),
        ("fflush(stdout);", "a standard stream"),
        ("std::cerr << message;", "a standard stream"),
        ("puts (line);", "a standard stream"),
        ('const char* home = std::getenv("HDF5_PLUGIN_PATH");', "the environment"),
        ('_putenv("X=1");', "the environment"),
        ("char** all = environ;", "the environment"),
        ('std::setlocale(LC_ALL, "");', "the locale"),
        ("std::locale::global(std::locale(\"\"));", "the locale"),
        ("return PyErr_SetFromErrno(PyExc_OSError);", "errno read by the interpreter"),
        ("PyErr_SetFromErrnoWithFilenameObject(PyExc_OSError, path);",
         "errno read by the interpreter"),
        ("PyObject* f = PyFile_FromFd(fileno(out), name, \"wb\", -1, 0, 0, 0, 1);",
         "a file handle or descriptor crossing to or from the interpreter"),
        ("int fd = PyObject_AsFileDescriptor(file);",
         "a file handle or descriptor crossing to or from the interpreter"),
        ("PyObject_Print(object, out, 0);",
         "a file handle or descriptor crossing to or from the interpreter"),
    ],
)
def test_scan_finds_a_crossing(snippet, what):
    found = crossings("void f() {\n  " + snippet + "\n}\n")
    assert {kind for _, kind, _ in found} == {what}
    assert {line for line, _, _ in found} == {2}


@pytest.mark.parametrize(
    "snippet",
    [
        "// printf, getenv and stderr in a comment",
        "/* setlocale(LC_ALL, \"\");\n   PyErr_SetFromErrno(PyExc_OSError); */",
        'const char* name = "stdout";',
        'PyErr_SetString(PyExc_OSError, "getenv(x) failed");',
        'auto text = R"(puts("x"); stderr)";',
        "int stdout_lines = 0; int my_printf(int); my_printf(1);",
        "PySys_WriteStderr(\"%s\", text);",
        "PyErr_SetFromWindowsErr(0);",
        "std::FILE* out = std::fopen(path, \"wb\"); std::fclose(out);",
        "errno = 0; const int saved = errno;",
    ],
)
def test_scan_leaves_what_stays_inside_one_runtime(snippet):
    assert crossings(snippet) == []


# What remains of the crossings at run time, in child interpreters (under Wine too, where the
# Windows suite runs them on the bundle's interpreter): the order of the modules' messages among
# the interpreter's own output, the packer's temporary file and its errors, and a locale other
# than the C one.

MESSAGE_ORDER_CHILD = r'''
import sys
from lumora.ext import quenta
from tallyra.tracer import CFileDisposition, CTracer


class Plugin:
    _tallyra_plugin_name = "order"
    _tallyra_enabled = True


class FileTracer:
    _tallyra_plugin = Plugin()

    def line_number_range(self, frame):
        return "not a range"


def work():
    return 1


def should_trace(filename, frame):
    if filename != __file__:
        return None
    disposition = CFileDisposition()
    for field in ("original_filename", "canonical_filename", "source_filename"):
        setattr(disposition, field, filename)
    disposition.trace, disposition.reason = True, "plugged"
    disposition.file_tracer, disposition.has_dynamic_filename = FileTracer(), False
    return disposition


def broken_warn(message):
    raise RuntimeError("warn is broken")


tracer = CTracer()
tracer.should_trace, tracer.check_include, tracer.warn = should_trace, lambda f, fr: True, broken_warn
tracer.data, tracer.file_tracers, tracer.should_trace_cache, tracer.trace_arcs = {}, {}, {}, False
print("before")
quenta.dec_TY5(bytes.fromhex("FE 80 01"), None)  # reports the form it met on sys.stdout
tracer.start()
try:
    work()
finally:
    tracer.stop()
print("after")
'''
MESSAGES_IN_ORDER = ["before", "(1, 256, 257)", "line_number_range must return 2-tuple",
                     "Error occurred while disabling plugin:", "RuntimeError: warn is broken",
                     "after"]


def run_child(tmp_path, source, *, stdout):
    # -u: the interpreter's streams unbuffered, so the output shows the order of the writes.
    script = tmp_path / "child.py"
    script.write_text(source, encoding="utf-8")
    return subprocess.run([sys.executable, "-u", str(script)], stdout=stdout,
                          stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL, timeout=120)


@pytest.mark.parametrize("target", ["file", "pipe"])
def test_module_messages_keep_their_place_among_the_interpreters_output(tmp_path, target):
    pytest.importorskip("tallyra.tracer")
    pytest.importorskip("lumora.ext.quenta")
    if target == "file":
        with open(tmp_path / "out.txt", "wb") as out:
            completed = run_child(tmp_path, MESSAGE_ORDER_CHILD, stdout=out)
        output = (tmp_path / "out.txt").read_bytes()
    else:
        completed = run_child(tmp_path, MESSAGE_ORDER_CHILD, stdout=subprocess.PIPE)
        output = completed.stdout
    text = output.decode("utf-8", "replace")
    assert completed.returncode == 0, text
    places = [text.find(message) for message in MESSAGES_IN_ORDER]
    assert -1 not in places and places == sorted(places), text


def long_non_ascii_folder(base, length):
    """A folder below `base` whose path has `length` characters, in parts of Cyrillic and CJK."""
    folder = base
    while len(str(folder)) < length:
        room = length - len(str(folder)) - 1
        part = ("\u043f\u0430\u043f\u043a\u0430-\u6587\u4ef6\u5939-" * 8)[:min(room, 40)]
        if room - len(part) == 1:  # leave no one-character remainder: a part costs two at least
            part = part[:-1]
        folder = folder / part
    folder.mkdir(parents=True)
    assert len(str(folder)) == length
    return folder


TEMPORARY_FOLDER_CHILD = r'''
import os, sys, tempfile
import numpy as np
from lumora.ext import zarvex
# Set after start-up, as an application would: the packer takes its folder from the
# interpreter's environment, not from a C runtime's copy of it.
for name in ("TMP", "TEMP", "TMPDIR"):
    os.environ[name] = sys.argv[1]
tempfile.tempdir = None
image = np.arange(12, dtype=np.int64).reshape(3, 4) * 37
packed = zarvex.compress_pck(image)
assert os.listdir(sys.argv[1]) == [], os.listdir(sys.argv[1])
print(packed.hex())
'''


@pytest.mark.parametrize("length", [None, 230], ids=["short", "long"])
def test_temporary_folder_from_the_environment_set_after_start_up(tmp_path, length):
    np = pytest.importorskip("numpy")
    zarvex = pytest.importorskip("lumora.ext.zarvex")
    # 230 characters and the temporary file's name (about 20) stay below MAX_PATH.
    length = length or len(str(tmp_path)) + 12
    if len(str(tmp_path)) > length - 12:
        pytest.skip("the test's own folder is too long already")
    folder = long_non_ascii_folder(tmp_path, length)
    script = tmp_path / "child.py"
    script.write_text(TEMPORARY_FOLDER_CHILD, encoding="utf-8")
    completed = subprocess.run([sys.executable, str(script), str(folder)], capture_output=True,
                               stdin=subprocess.DEVNULL, timeout=120,
                               env={**os.environ, "PYTHONIOENCODING": "utf-8"})
    assert completed.returncode == 0, completed.stderr.decode("utf-8", "replace")
    expected = zarvex.compress_pck(np.arange(12, dtype=np.int64).reshape(3, 4) * 37)
    assert bytes.fromhex(completed.stdout.decode().strip()) == expected
    assert list(folder.iterdir()) == []


# Locales whose number and character rules differ from the C locale's; names of both systems.
OTHER_LOCALES = ["de_DE.UTF-8", "de_DE.utf8", "German_Germany.1252", "de-DE",
                 "tr_TR.UTF-8", "tr_TR.utf8", "Turkish_Turkey.1254", "tr-TR"]

LOCALE_CHILD = r'''
import errno, json, locale, os, sys, tempfile
import numpy as np
for name in sys.argv[2:]:
    try:
        chosen = locale.setlocale(locale.LC_ALL, name)
        break
    except locale.Error:
        pass
else:
    print(json.dumps({"locale": None}))
    sys.exit(0)
from lumora.ext import _strell, quenta, zarvex
image = (np.arange(30, dtype=np.int64).reshape(5, 6) * 2311) % 70000
values = np.array([0, 1, -1, 127, -128, 40000, -2**31, 2**40], dtype=np.int64)
result = {
    "locale": chosen,
    "pck": zarvex.compress_pck(np.minimum(image, 65535)).hex(),
    "cbf": quenta.comp_cbf(values).tobytes().hex(),
    "tokens": [t.decode("latin-1") for t in _strell.split_tokens(
        b"data_x\n_a 1.5e3\n_b 'I\xfd'\nloop_\n_c\n0,5 -2.25\n")],
}
# A temporary path the packer cannot create: its error number and message.
class Missing:
    @staticmethod
    def mkstemp():
        fd, real = tempfile.mkstemp()
        os.close(fd)
        os.unlink(real)
        return os.open(os.devnull, os.O_RDONLY), os.path.join(sys.argv[1], "missing", "x.pck")
zarvex.tempfile = Missing()
try:
    zarvex.compress_pck(np.zeros((2, 2), dtype=np.int64))
except OSError as error:
    result["error"] = [type(error).__name__, error.errno == errno.ENOENT, error.strerror]
print(json.dumps(result))
'''


def test_modules_give_the_same_results_under_another_locale(tmp_path):
    for module in ("lumora.ext.zarvex", "lumora.ext.quenta", "lumora.ext._strell"):
        pytest.importorskip(module)
    script = tmp_path / "child.py"
    script.write_text(LOCALE_CHILD, encoding="utf-8")

    def run(*locales):
        completed = subprocess.run([sys.executable, str(script), str(tmp_path), *locales],
                                   capture_output=True, stdin=subprocess.DEVNULL, timeout=120)
        assert completed.returncode == 0, completed.stderr.decode("utf-8", "replace")
        return json.loads(completed.stdout)

    reference = run("C")
    other = run(*OTHER_LOCALES)
    if other["locale"] is None:
        pytest.skip("no German or Turkish locale on this system")
    assert {k: v for k, v in other.items() if k != "locale"} == \
        {k: v for k, v in reference.items() if k != "locale"}
    missing = os.path.join(str(tmp_path), "missing", "x.pck")
    assert reference["error"] == [
        "FileNotFoundError", True, f"The file {missing} cannot be created!\n   ...giving up...\n"]
