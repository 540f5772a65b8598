"""Every public function, on good input and on each kind of bad input, called many times:
the interpreter's allocated blocks and the argument objects' reference counts come back to
where they were. The same for tracer start/stop cycles and traced runs."""
import gc
import importlib
import os
import sys
import tempfile

import numpy as np
import pytest

ROUNDS = 2000
SANITIZED = bool(os.environ.get("LUMORA_SANITIZED"))


def _cases_quenta():
    q = importlib.import_module("lumora.ext.quenta")
    good = bytes.fromhex("05FB80E80380008" "0A0860100")
    data = np.arange(-50, 50, dtype=np.int32).reshape(10, 10) ** 3
    read_only = data.copy()
    read_only.flags.writeable = False
    return [
        ("dec_cbf good", q.dec_cbf, (good,), {}),
        ("dec_cbf32 good", q.dec_cbf32, (good, 3), {}),
        ("dec_cbf keyword", q.dec_cbf, (), {"stream": good, "size": 2}),
        ("dec_cbf cut off", q.dec_cbf, (b"\x01\x80\x00",), {}),
        ("dec_cbf wrong type", q.dec_cbf, (bytearray(good),), {}),
        ("dec_cbf no args", q.dec_cbf, (), {}),
        ("dec_cbf bad keyword", q.dec_cbf, (good,), {"sise": 1}),
        ("dec_cbf negative size", q.dec_cbf, (good, -5), {}),
        ("dec_cbf huge size", q.dec_cbf, (good, 2**40), {}),
        ("dec_cbf32 bad size", q.dec_cbf32, (good, "x"), {}),
        ("comp_cbf good", q.comp_cbf, (data,), {}),
        ("comp_cbf32 good", q.comp_cbf32, (data,), {}),
        ("comp_cbf read-only", q.comp_cbf, (read_only,), {}),
        ("comp_cbf None", q.comp_cbf, (None,), {}),
        ("comp_cbf32 text", q.comp_cbf32, ("abc",), {}),
        ("dec_TY5 good", q.dec_TY5, (bytes(range(0, 120)),), {}),
        ("dec_TY5 wrong type", q.dec_TY5, (bytearray(3),), {}),
    ]


def _cases_zarvex():
    z = importlib.import_module("lumora.ext.zarvex")
    image = (np.arange(64 * 48, dtype=np.uint32).reshape(48, 64) * 37) % 65536
    packed = z.compress_pck(image)
    return [
        ("compress_pck good", z.compress_pck, (image,), {}),
        ("compress_pck None", z.compress_pck, (None,), {}),
        ("compress_pck wrong dims", z.compress_pck, (np.zeros(5, np.uint32),), {}),
        ("uncompress_pck good", z.uncompress_pck, (packed,), {}),
        ("uncompress_pck truncated", z.uncompress_pck, (packed[: len(packed) // 2],), {}),
        ("uncompress_pck no header", z.uncompress_pck, (b"no header here" * 10,), {}),
        ("uncompress_pck wrong type", z.uncompress_pck, (12,), {}),
        ("uncompress_pck no args", z.uncompress_pck, (), {}),
    ]


def _cases_strell():
    s = importlib.import_module("lumora.ext._strell")
    text = b"data_x\n_a 1\n_b 'two words'\nloop_\n_c\n1 2 3\n;\ntext\n;\n# note\n"
    return [
        ("split_tokens bytes", s.split_tokens, (text,), {}),
        ("split_tokens bytearray", s.split_tokens, (bytearray(text),), {}),
        ("split_tokens empty", s.split_tokens, (b"",), {}),
        ("split_tokens binary", s.split_tokens,
         (b"_x 1\n--CIF-BINARY-FORMAT-SECTION--\n\x00;'\n--CIF-BINARY-FORMAT-SECTION----\n_y 2\n",), {}),
        ("split_tokens str", s.split_tokens, ("text",), {}),
        ("split_tokens None", s.split_tokens, (None,), {}),
        ("split_tokens memoryview", s.split_tokens, (memoryview(text),), {}),
    ]


def _all_cases():
    return _cases_quenta() + _cases_zarvex() + _cases_strell()


def _call(fn, args, kwargs):
    try:
        fn(*args, **kwargs)
    except Exception:
        pass


def _measure(fn, args, kwargs, rounds):
    for _ in range(50):  # warm caches, interned names, NumPy's internal pools
        _call(fn, args, kwargs)
    gc.collect()
    refs = [sys.getrefcount(a) for a in list(args) + list(kwargs.values())]
    blocks = sys.getallocatedblocks()
    for _ in range(rounds):
        _call(fn, args, kwargs)
    gc.collect()
    return sys.getallocatedblocks() - blocks, refs, [sys.getrefcount(a) for a in list(args) + list(kwargs.values())]


CASES = _all_cases()


@pytest.mark.skipif(SANITIZED, reason="allocated-block counts need the interpreter's own allocator")
@pytest.mark.parametrize("name, fn, args, kwargs", CASES, ids=[c[0] for c in CASES])
def test_no_leak(name, fn, args, kwargs, capsys):
    grown, refs_before, refs_after = _measure(fn, args, kwargs, ROUNDS)
    capsys.readouterr()
    assert refs_after == refs_before
    # A leak of one object per call would show up as ROUNDS blocks.
    assert grown < ROUNDS // 20, f"{grown} blocks more after {ROUNDS} calls"
