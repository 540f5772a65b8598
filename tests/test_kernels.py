"""The cores' kernel choice: the environment variable that forces a lower kernel is honoured once
per process, and every kernel gives the same results through the modules."""
import os
import pathlib
import subprocess
import sys

import pytest

ORDER = ["scalar", "sse2", "avx2"]

# Runs in a fresh interpreter with the kernel forced: the probe's view of the choice, then the
# codecs' results on inputs with long one-byte runs broken by wide forms (so the vector loops and
# their way back to the scalar one both run).
CHILD = r"""
import hashlib, os, sys
sys.path.insert(0, sys.argv[1])
import numpy as np
import _pyglue_probe
from lumora.ext import _strell, quenta, zarvex

rng = np.random.default_rng(7)
steps = rng.integers(-100, 100, 20000)
steps[rng.integers(0, steps.size, 300)] = rng.integers(-2**40, 2**40, 300)
v64 = np.cumsum(steps).astype(np.int64)
v32 = v64.astype(np.int32)
s64 = quenta.comp_cbf(v64).tobytes()
s32 = quenta.comp_cbf32(v32).tobytes()
assert (quenta.dec_cbf(s64, v64.size) == v64).all()
assert (quenta.dec_cbf32(s32, v32.size) == v32).all()
ty5 = bytes(rng.integers(0, 254, 5000).astype(np.uint8))
image = (np.cumsum(rng.integers(-30, 30, 300 * 70)) % 65536).astype(np.uint16).reshape(70, 300)
packed = zarvex.compress_pck(image)
assert (zarvex.uncompress_pck(packed) == image).all()
words = [b"_a.b", b"'x y'", b"#c\n", b"1.5(3)", b"\n;text\n;\n", b"loop_", b'"q"', b"v" * 70]
cif = b" ".join(words[i] for i in rng.integers(0, len(words), 3000))
fields = b"\0".join(_strell.split_tokens(cif))
digest = hashlib.sha256()
for part in (s64, s32, quenta.dec_TY5(ty5).tobytes(), packed, fields):
    digest.update(part)
print(*_pyglue_probe.kernels(), digest.hexdigest())
"""


@pytest.fixture(scope="module")
def run_with_kernel(pyglue_probe):
    probe_dir = str(pathlib.Path(pyglue_probe.__file__).parent)

    def run(kernel, warnings=None):
        env = dict(os.environ)
        env.pop("LUMORA_KERNEL", None)
        if kernel is not None:
            env["LUMORA_KERNEL"] = os.fsdecode(kernel)  # bytes: as the child's environment has them
        done = subprocess.run([sys.executable, "-c", CHILD, probe_dir], env=env, check=True,
                              capture_output=True, text=True, errors="backslashreplace")
        if warnings is not None:
            warnings.extend(line for line in done.stderr.splitlines() if "Warning" in line)
        return done.stdout.splitlines()[-1].split()  # the decoder may print a warning first

    return run


def test_default_is_the_processors_best(run_with_kernel):
    chosen, best, _ = run_with_kernel(None)
    assert chosen == best


@pytest.mark.parametrize("kernel", ORDER)
def test_forced_kernel_is_capped_and_gives_the_same_results(run_with_kernel, kernel):
    _, best, default_digest = run_with_kernel(None)
    chosen, _, digest = run_with_kernel(kernel)
    assert chosen == ORDER[min(ORDER.index(kernel), ORDER.index(best))]
    assert digest == default_digest


NO_BYTES = pytest.mark.skipif(os.name == "nt", reason="the environment holds text on Windows")


def test_an_empty_value_is_no_request(run_with_kernel):
    warnings = []
    chosen, best, _ = run_with_kernel("", warnings)
    assert chosen == best and warnings == []


@pytest.mark.parametrize("value, shown", [("AVX2", "'AVX2'"), ("neon", "'neon'"),
                                          ("avx512", "'avx512'"), ("sse2 ", "'sse2 '"),
                                          pytest.param(b"sse\xff", "'sse\\udcff'", marks=NO_BYTES)])
def test_unknown_names_leave_the_best_and_warn_once(run_with_kernel, value, shown):
    # Bytes that are no UTF-8 reach os.environ as lone surrogates; five modules import.
    warnings = []
    chosen, best, _ = run_with_kernel(value, warnings)
    assert chosen == best
    assert len(warnings) == 1
    assert warnings[0].endswith(f"RuntimeWarning: LUMORA_KERNEL={shown} names no kernel "
                                "(accepted: scalar, sse2, avx2); the default kernel is used")


def test_modules_without_kernels_make_no_request():
    # Only the modules whose cores have kernels read the request: the others import quietly.
    env = {**os.environ, "LUMORA_KERNEL": "neon"}
    subprocess.run([sys.executable, "-W", "error::RuntimeWarning", "-c",
                    "import kelvra.h5fd, tallyra.tracer"], env=env, check=True)
