"""Prints the bad-input table of docs/hardening.md: each public function called with each kind
of bad input the hardening tests try, and what the caller gets back. Each row is the outcome of
its own call, so a row names one kind of input."""
import contextlib
import ctypes
import io
import os
import tempfile

import numpy as np

from lumora.ext import _strell, quenta, zarvex
from tallyra.tracer import CTracer

GOOD_PCK = zarvex.compress_pck(np.arange(64, dtype=np.uint32).reshape(8, 8))


class RaisingInt:
    def __int__(self):
        raise RuntimeError("from __int__")


def read_only(dtype):
    a = np.arange(12, dtype=dtype).reshape(3, 4)
    a.flags.writeable = False
    return a


class NumpyAnswering:
    """The module's numpy with one function answering `answer` instead."""

    def __init__(self, name, answer):
        self.name, self.answer = name, answer

    def __getattr__(self, name):
        return (lambda *args, **kwargs: self.answer) if name == self.name else getattr(np, name)


def with_numpy(module, name, answer, call):
    def run():
        real = module.numpy
        module.numpy = NumpyAnswering(name, answer)
        try:
            return call()
        finally:
            module.numpy = real
    return run


def cases():
    q = quenta
    for name in ("dec_cbf", "dec_cbf32", "dec_TY5"):
        fn = getattr(q, name)
        yield name, "`bytearray` stream", lambda fn=fn: fn(bytearray(b"\x01"))
        yield name, "`memoryview` stream", lambda fn=fn: fn(memoryview(b"\x01"))
        yield name, "`None` stream", lambda fn=fn: fn(None)
        yield name, "truncated wide form (`01 80 00`)", lambda fn=fn: fn(b"\x01\x80\x00")
        yield name, "negative size", lambda fn=fn: fn(b"\x01", -1)
        yield name, "huge size (2**40)", lambda fn=fn: fn(b"\x01", 2**40)
        yield name, "size whose `__int__` raises", lambda fn=fn: fn(b"\x01", RaisingInt())
        yield name, "unknown keyword", lambda fn=fn: fn(b"\x01", sise=1)
        factory = "zeros" if name == "dec_TY5" else "empty"
        yield name, f"module's `numpy.{factory}` returning `None`", with_numpy(
            q, factory, None, lambda fn=fn: fn(b"\x01"))
    for name in ("comp_cbf", "comp_cbf32"):
        fn = getattr(q, name)
        yield name, "`None`", lambda fn=fn: fn(None)
        yield name, "text string", lambda fn=fn: fn("abc")
        yield name, "read-only array", lambda fn=fn: fn(read_only(np.int32))
        yield name, "float array", lambda fn=fn: fn(np.array([1.5, -2.5]))
        yield name, "module's `numpy.ascontiguousarray` returning a ctypes array", with_numpy(
            q, "ascontiguousarray", (ctypes.c_int64 * 2)(), lambda fn=fn: fn(np.arange(2)))
    s = _strell.split_tokens
    yield "split_tokens", "text string", lambda: s("abc")
    yield "split_tokens", "`None`", lambda: s(None)
    yield "split_tokens", "float", lambda: s(1.5)
    yield "split_tokens", "int (2_000_000_000)", lambda: s(2_000_000_000)
    yield "split_tokens", "memory view", lambda: s(memoryview(b"_a 1"))
    yield "split_tokens", "unclosed binary section", lambda: s(b"_a\n--CIF-BINARY-FORMAT-SECTION--\n\x00\x01")
    z = zarvex
    yield "uncompress_pck", "no pack header", lambda: z.uncompress_pck(b"not an image" * 10)
    yield "uncompress_pck", "truncated stream", lambda: z.uncompress_pck(GOOD_PCK[: len(GOOD_PCK) // 2])
    yield "uncompress_pck", "malformed header line", lambda: z.uncompress_pck(b"\nCCP4 packed image, X: zz, Y: 8\n" + bytes(40))
    yield "uncompress_pck", "absurd overflow count", lambda: z.uncompress_pck(GOOD_PCK, overflowPix=2**30)
    yield "uncompress_pck", "explicit layout, negative dimensions", lambda: z.uncompress_pck(
        GOOD_PCK, dim1=-8, dim2=8, version=1, normal_start=36)
    yield "uncompress_pck", "explicit layout, dimensions 2 x -1, module's `numpy.empty` giving 1 x 1", \
        with_numpy(z, "empty", np.zeros((1, 1), np.uint32), lambda: z.uncompress_pck(
            GOOD_PCK, dim1=2, dim2=-1, overflowPix=1, version=1, normal_start=36))
    yield "uncompress_pck", "explicit layout, version 3 (header searched instead)", lambda: z.uncompress_pck(
        GOOD_PCK, dim1=8, dim2=8, version=3, normal_start=36)
    yield "uncompress_pck", "explicit layout, start past the end", lambda: z.uncompress_pck(
        GOOD_PCK, dim1=8, dim2=8, version=2, normal_start=10**6)
    yield "uncompress_pck", "wrong type (`int`)", lambda: z.uncompress_pck(12)
    yield "uncompress_pck", "module's `numpy.frombuffer` returning a reversed view", with_numpy(
        z, "frombuffer", np.arange(100, dtype=np.uint8)[::-1], lambda: z.uncompress_pck(GOOD_PCK))
    yield "compress_pck", "`None`", lambda: z.compress_pck(None)
    yield "compress_pck", "1-D array", lambda: z.compress_pck(np.zeros(5, np.uint32))
    yield "compress_pck", "read-only array", lambda: z.compress_pck(read_only(np.uint16))

    def non_ascii_temp():
        old = tempfile.tempdir
        folder = tempfile.mkdtemp(prefix="tmp-\u00e9\u4e2d-")
        tempfile.tempdir = folder
        try:
            return z.compress_pck(np.ones((4, 4), np.uint32))
        finally:
            tempfile.tempdir = old
            os.rmdir(folder)
    yield "compress_pck", "non-ASCII temporary directory", non_ascii_temp

    class FixedNameTempfile:
        """mkstemp as tempfile makes it, with a fixed name in `folder`, so that the rows that
        show the path are the same on every run."""

        def __init__(self, folder):
            self.folder = folder

        def mkstemp(self):
            path = os.path.join(self.folder, "tmp-compress-pck")
            return os.open(path, os.O_RDWR | os.O_CREAT | os.O_EXCL, 0o600), path

    def missing_temp():
        real = z.tempfile
        z.tempfile = FixedNameTempfile("/nonexistent/dir")
        try:
            return z.compress_pck(np.ones((4, 4), np.uint32))
        finally:
            z.tempfile = real
    yield "compress_pck", "temporary directory missing", missing_temp

    class MalformedTempfile:
        def mkstemp(self):
            fd, path = tempfile.mkstemp()
            os.close(fd)
            os.unlink(path)
            return (fd, path, "extra")

    def malformed_mkstemp():
        real = z.tempfile
        z.tempfile = MalformedTempfile()
        try:
            return z.compress_pck(np.ones((4, 4), np.uint32))
        finally:
            z.tempfile = real
    yield "compress_pck", "`tempfile.mkstemp` giving three items", malformed_mkstemp

    class LinkToNullTempfile:
        """mkstemp's descriptor, with a path (relative to the working directory, so the row
        shows the same one on every run) that leads to the null device."""

        def mkstemp(self):
            fd, path = tempfile.mkstemp(dir=".")
            os.unlink(path)
            os.symlink(os.devnull, "null.pck")
            return fd, "null.pck"

    def null_device_mkstemp():
        real = z.tempfile
        with tempfile.TemporaryDirectory() as folder, contextlib.chdir(folder):
            z.tempfile = LinkToNullTempfile()
            try:
                return z.compress_pck(np.ones((4, 4), np.uint32))
            finally:
                z.tempfile = real
    if os.name != "nt":
        yield "compress_pck", "`tempfile.mkstemp` giving a link to the null device", \
            null_device_mkstemp

    def tracer_callback_raises():
        def should_trace(filename, frame):
            raise RuntimeError("from should_trace")
        t = CTracer()
        t.should_trace = should_trace
        t.should_trace_cache = {}
        t.data = {}
        t.trace_arcs = False
        t.check_include = None
        t.warn = None
        t.concur_id_func = None
        t.file_tracers = {}
        t.switch_context = None
        fn = t.start()
        try:
            (lambda: 1)()
        finally:
            t.stop()
        return fn
    yield "CTracer", "`should_trace` raising", tracer_callback_raises

    def tracer_unset():
        t = CTracer()
        t.start()
        try:
            (lambda: 1)()
        finally:
            t.stop()
    yield "CTracer", "started with its callables unset", tracer_unset


def outcome(fn):
    try:
        with contextlib.redirect_stdout(io.StringIO()) as out:
            result = fn()
    except Exception as exc:
        text = str(exc).replace("|", "\\|")
        return f"`{type(exc).__name__}`: {text[:110]}"
    printed = " (prints a warning)" if out.getvalue() else ""
    if isinstance(result, np.ndarray):
        return f"returns a {result.dtype} array of {result.size} values{printed}"
    if isinstance(result, list):
        return f"returns {len(result)} fields{printed}"
    if isinstance(result, bytes):
        return f"returns {len(result)} bytes{printed}"
    return f"returns {type(result).__name__}{printed}"


def main():
    print("| function | bad input | what the caller gets |")
    print("|---|---|---|")
    for name, what, fn in cases():
        print(f"| `{name}` | {what} | {outcome(fn)} |")


if __name__ == "__main__":
    main()
