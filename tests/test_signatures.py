"""Runtime signatures of the functions and methods, and the type stubs checked against them."""
import importlib
import inspect
import pathlib
import subprocess
import sys

import numpy as np
import pytest

from lumora.ext import _strell, quenta, zarvex
from tallyra.tracer import CTracer

STUBBED_MODULES = ["lumora.ext.quenta", "lumora.ext.zarvex", "lumora.ext._strell", "kelvra.h5fd",
                   "tallyra.tracer"]

DECODER_DOC_TAIL = (":param stream: the compressed bytes (exactly `bytes`)\n"
                    ":param size: the number of values wanted; by default one per stream byte at most\n"
                    ":return: int{} array of the decoded values")

SIGNATURES = [
    (quenta.comp_cbf32, "(data, /)"),
    (quenta.comp_cbf, "(data, /)"),
    (quenta.dec_cbf, "(stream, size=None)"),
    (quenta.dec_cbf32, "(stream, size=None)"),
    (quenta.dec_TY5, "(stream, size=None)"),
    (zarvex.compress_pck, "(inputArray, /)"),
    (zarvex.uncompress_pck, "(raw, dim1=None, dim2=None, overflowPix=None, version=None, "
                            "normal_start=None, swap_needed=None)"),
    (_strell.split_tokens, "(bytes_text, /)"),
    (CTracer.start, "(self, /, *args)"),
    (CTracer.stop, "(self, /, *args)"),
    (CTracer.get_stats, "(self, /, *args)"),
]


@pytest.mark.parametrize("function, expected", SIGNATURES, ids=lambda f: getattr(f, "__name__", ""))
def test_runtime_signature(function, expected):
    assert str(inspect.signature(function)) == expected
    # The interpreter strips the signature off the docstring: nothing of it is left in __doc__.
    assert "\n--\n\n" not in function.__doc__


def callables_of(module):
    """The module's functions and the methods its types define themselves."""
    for name, value in vars(module).items():
        if inspect.isbuiltin(value):
            yield f"{module.__name__}.{name}", value
        elif isinstance(value, type):
            for method_name, method in vars(value).items():
                if inspect.ismethoddescriptor(method) and not method_name.startswith("__"):
                    yield f"{module.__name__}.{name}.{method_name}", method


@pytest.mark.parametrize("module_name", STUBBED_MODULES)
def test_every_function_has_a_signature(module_name):
    module = importlib.import_module(module_name)
    for name, function in callables_of(module):
        assert function.__text_signature__ is not None, name
        inspect.signature(function)


def test_bound_methods_drop_self():
    assert str(inspect.signature(CTracer().start)) == "(*args)"


def test_decoder_docstrings_unchanged():
    assert quenta.dec_cbf.__doc__ == (
        "dec_cbf(stream, size=None)\nDecode a byte-offset compressed stream into a 1-D int64 array."
        "\n\n" + DECODER_DOC_TAIL.format(64))
    assert quenta.dec_cbf32.__doc__ == (
        "dec_cbf32(stream, size=None)\nDecode a byte-offset compressed stream into a 1-D int32 "
        "array, wrapping in 32 bits.\n\n" + DECODER_DOC_TAIL.format(32))
    assert quenta.dec_TY5.__doc__ == (
        "dec_TY5(stream, size=None)\nDecode a TY5 compressed stream into a 1-D int32 array, "
        "wrapping in 32 bits.\nEach exception form prints its (lo, hi, lo | hi) tuple.\n\n"
        + DECODER_DOC_TAIL.format(32))
    assert quenta.comp_cbf.__doc__.startswith("comp_cbf(data)\nEncode an array of integers")
    assert quenta.comp_cbf32.__doc__.startswith("comp_cbf32(data)\nEncode an array of integers")


# Calls that the signature accepts must get past argument resolution at run time, and calls
# that it refuses must be refused there too, with TypeError.
STREAM = bytes([1, 2, 3])
CALLS = [
    (quenta.dec_cbf, (), {"stream": STREAM, "size": 2}),
    (quenta.dec_cbf32, (STREAM,), {"size": 2}),
    (quenta.dec_TY5, (STREAM, 2), {}),
    (quenta.comp_cbf, (np.arange(4),), {}),
    (quenta.comp_cbf, (), {"data": np.arange(4)}),
    (quenta.dec_cbf, (STREAM, 2, 3), {}),
    (quenta.dec_cbf, (STREAM,), {"length": 2}),
    (_strell.split_tokens, (b"a b",), {}),
    (_strell.split_tokens, (), {"bytes_text": b"a b"}),
    (zarvex.compress_pck, (), {"inputArray": np.zeros((2, 2), np.uint16)}),
    (zarvex.uncompress_pck, (b"x",) * 8, {}),
    (CTracer().get_stats, (1, 2), {}),
    (CTracer().get_stats, (), {"verbose": True}),
]


@pytest.mark.parametrize("function, args, kwargs", CALLS)
def test_signature_agrees_with_the_call(function, args, kwargs):
    try:
        inspect.signature(function).bind(*args, **kwargs)
    except TypeError:
        with pytest.raises(TypeError):
            function(*args, **kwargs)
    else:
        function(*args, **kwargs)


def type_check(program, *options):
    """mypy on one program, run in the program's folder, away from the checkout."""
    return subprocess.run([sys.executable, "-m", "mypy", *options, "--no-incremental",
                           str(program)], cwd=program.parent, capture_output=True, text=True)


NEEDS_THE_TYPE_CHECKER = pytest.mark.skipif(sys.platform == "win32", reason="the type checker is "
                                            "not among the bundle's test tools")


@NEEDS_THE_TYPE_CHECKER
def test_stubs_match_the_modules(tmp_path):
    # Run away from the checkout so that the installed packages, stubs included, are checked.
    result = subprocess.run([sys.executable, "-m", "mypy.stubtest", *STUBBED_MODULES],
                            cwd=tmp_path, capture_output=True, text=True)
    assert result.returncode == 0, result.stdout + result.stderr


@NEEDS_THE_TYPE_CHECKER
def test_stubs_type_a_user_program(tmp_path):
    # assert_type fails the check when a stub's type differs; the last two lines are errors.
    program = tmp_path / "user.py"
    program.write_text(
        "from typing import assert_type\n"
        "import numpy as np\n"
        "import numpy.typing as npt\n"
        "from lumora.ext import _strell, quenta, zarvex\n"
        "from tallyra.tracer import CTracer\n"
        "assert_type(quenta.dec_cbf(b'', 3), npt.NDArray[np.int64])\n"
        "assert_type(quenta.comp_cbf32(np.zeros(3, np.int32)), npt.NDArray[np.int8])\n"
        "assert_type(zarvex.compress_pck(np.zeros((2, 2), np.uint16)), bytes)\n"
        "assert_type(zarvex.uncompress_pck(b'', overflowPix=0), npt.NDArray[np.uint32])\n"
        "assert_type(_strell.split_tokens(bytearray(b'a')), list[bytearray])\n"
        "assert_type(CTracer().start(), CTracer)\n"
        "_strell.split_tokens(bytes_text=b'a')\n"
        "quenta.numpy\n")
    result = type_check(program)
    errors = [line for line in result.stdout.splitlines() if ": error: " in line]
    assert len(errors) == 2, result.stdout
    assert errors[0].startswith("user.py:12: ") and "split_tokens" in errors[0]
    assert errors[1].startswith("user.py:13: ") and 'no attribute "numpy"' in errors[1]


@NEEDS_THE_TYPE_CHECKER
def test_strict_type_checking_sees_the_versions(tmp_path):
    # Under --strict a name a package only imports is not its attribute: it must re-export it.
    program = tmp_path / "user.py"
    program.write_text(
        "from typing import assert_type\n"
        "import kelvra, lumora, tallyra\n"
        "from lumora import __version__\n"
        "assert_type(lumora.__version__, str)\n"
        "assert_type(kelvra.__version__, str)\n"
        "assert_type(tallyra.__version__, str)\n")
    result = type_check(program, "--strict")
    assert result.returncode == 0, result.stdout + result.stderr
