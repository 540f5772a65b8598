"""dec_TY5 on streams of a Pilatus-sized frame (2463 x 2527 values), against two baselines
measured in the same run:

- a stream with no exception form (nothing is printed): dec_TY5 against numpy.zeros of the
  output plus filling it, the bare cost of any decoder into a new zero-filled array;
- the same stream with 0.1 % exception forms, each printing its line: dec_TY5 against
  numpy.zeros, the plain scalar C loop (bench/ty5_scalar_loop.c, built here with the system's
  C compiler, -O2) and then the same prints through the builtin print.

Printing goes to os.devnull for every case alike. Outputs and printed lines are checked equal
before timing. Targets: dec_TY5 <= 1.5x zeros+fill without exception forms, and <= 0.9x the
scalar loop with its prints on the stream with them.
"""
import contextlib
import ctypes
import io
import os
import pathlib
import subprocess
import sys
import sysconfig
import tempfile

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))

from timing import check_target, interleaved_medians, report  # noqa: E402

from lumora.ext import quenta  # noqa: E402

N = 2463 * 2527
EXCEPTION_RATE = 0.001


def plain_bytes(rng, n):
    """One-byte differences of a Poisson-like background: b - 127 mostly within +-20, never the
    escape 0xFE."""
    b = np.clip(np.rint(rng.normal(127, 6, n)), 0, 253).astype(np.uint8)
    b[rng.random(n) < 0.002] = 0xFF  # a few +128 steps
    return b


def with_exception_forms(rng, plain, rate):
    """The plain stream with a share `rate` of its values replaced by three-byte exception
    forms FE b1 b2."""
    n = len(plain)
    at = np.sort(rng.choice(n, int(n * rate), replace=False))
    lengths = np.ones(n, dtype=np.int64)
    lengths[at] = 3
    starts = np.cumsum(lengths) - lengths
    out = np.empty(int(lengths.sum()), dtype=np.uint8)
    out[starts] = plain
    out[starts[at]] = 0xFE
    out[starts[at] + 1] = rng.integers(0, 256, len(at), dtype=np.uint8)
    out[starts[at] + 2] = rng.integers(0, 256, len(at), dtype=np.uint8)
    return out.tobytes(), len(at)


def build_scalar_loop(directory):
    compiler = (sysconfig.get_config_var("CC") or "cc").split()[0]
    library = pathlib.Path(directory) / "ty5_scalar_loop.so"
    subprocess.run([compiler, "-O2", "-shared", "-fPIC", "-o", str(library), str(HERE / "ty5_scalar_loop.c")],
                   check=True)
    loop = ctypes.CDLL(str(library)).ty5_scalar_loop
    loop.restype = ctypes.c_int32
    loop.argtypes = [ctypes.c_char_p, ctypes.c_int32, ctypes.c_void_p, ctypes.c_int32,
                     ctypes.c_void_p, ctypes.c_int32, ctypes.POINTER(ctypes.c_int32)]
    return loop


def main() -> int:
    rng = np.random.default_rng(3)
    plain = plain_bytes(rng, N)
    clean = plain.tobytes()
    mixed, forms_expected = with_exception_forms(rng, plain, EXCEPTION_RATE)
    with tempfile.TemporaryDirectory() as directory:
        loop = build_scalar_loop(directory)
        forms = np.empty(3 * (forms_expected + 1), dtype=np.int32)

        def scalar_then_print(stream):
            out = np.zeros(len(stream), dtype=np.int32)
            count = ctypes.c_int32()
            n = loop(stream, len(stream), out.ctypes.data, len(stream), forms.ctypes.data,
                     forms_expected + 1, ctypes.byref(count))
            for lo, hi, d in forms[:3 * count.value].reshape(-1, 3).tolist():
                print((lo, hi, d))
            return out[:n]

        def zeros_fill():
            out = np.zeros(N, dtype=np.int32)
            out.fill(1)
            return out

        # Same values and the same printed lines before anything is timed.
        for stream in (clean, mixed):
            printed_ty5, printed_scalar = io.StringIO(), io.StringIO()
            with contextlib.redirect_stdout(printed_ty5):
                got = quenta.dec_TY5(stream)
            with contextlib.redirect_stdout(printed_scalar):
                want = scalar_then_print(stream)
            assert np.array_equal(got, want) and len(got) == N
            assert printed_ty5.getvalue() == printed_scalar.getvalue()
            assert printed_ty5.getvalue().count("\n") == (0 if stream is clean else forms_expected)

        print(f"{N} values; streams of {len(clean)} bytes (no exception form) and {len(mixed)} bytes "
              f"({forms_expected} exception forms, {forms_expected / N:.2%})")
        ok = True
        with open(os.devnull, "w") as sink, contextlib.redirect_stdout(sink):
            clean_medians = interleaved_medians({
                "dec_TY5": lambda: quenta.dec_TY5(clean),
                "numpy.zeros + fill": zeros_fill,
            }, repeats=21)
            mixed_medians = interleaved_medians({
                "dec_TY5 (prints incl.)": lambda: quenta.dec_TY5(mixed),
                "zeros + scalar C loop + prints": lambda: scalar_then_print(mixed),
                "numpy.zeros + fill": zeros_fill,
            }, repeats=21)
        report("no exception form", clean_medians, "numpy.zeros + fill", payload_bytes=len(clean), items=N)
        report("0.1 % exception forms, printed to os.devnull", mixed_medians,
               "zeros + scalar C loop + prints", payload_bytes=len(mixed), items=N)
        ok &= check_target("dec_TY5 / zeros+fill, no exception form",
                           clean_medians["dec_TY5"] / clean_medians["numpy.zeros + fill"], 1.5)
        ok &= check_target("dec_TY5 / scalar loop + prints, 0.1 % exception forms",
                           mixed_medians["dec_TY5 (prints incl.)"]
                           / mixed_medians["zeros + scalar C loop + prints"], 0.9)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
