"""The glue library's behaviours, through the test-only probe and the functions built on it."""
import importlib
import struct
import warnings

import numpy as np
import pytest

from helpers import last_traceback_entry

LONG_BYTES = struct.calcsize("l")


class TestTypedView:
    def test_strided_view_accepts_uint16_and_its_step_two_slice(self, pyglue_probe):
        a = np.arange(10, dtype=np.uint16)
        assert pyglue_probe.view(a, "uint16_t", 1, False) == (10, 2)
        assert pyglue_probe.view(a[::2], "uint16_t", 1, False) == (5, 4)
        assert pyglue_probe.view(None, "uint16_t", 1, False) is None

    @pytest.mark.parametrize("obj, contiguous, exc, message", [
        (np.arange(4, dtype=np.int16), False, ValueError,
         "Buffer dtype mismatch, expected 'uint16_t' but got 'short'"),
        (np.zeros((2, 2), dtype=np.uint16), False, ValueError,
         "Buffer has wrong number of dimensions (expected 1, got 2)"),
        (np.zeros(3, dtype=">u2"), False, ValueError,
         "Big-endian buffer not supported on little-endian compiler"),
        (np.zeros(2, dtype=bool), False, ValueError,
         "Does not understand character buffer dtype format string ('?')"),
    ])
    def test_refusals(self, pyglue_probe, obj, contiguous, exc, message):
        with pytest.raises(exc) as excinfo:
            pyglue_probe.view(obj, "uint16_t", 1, contiguous)
        assert str(excinfo.value) == message

    def test_contiguous_view_refuses_step_two_slice(self, pyglue_probe):
        a = np.arange(10, dtype=np.uint16)
        assert pyglue_probe.view(a, "uint16_t", 1, True) == (10, 2)
        with pytest.raises((ValueError, BufferError)):
            pyglue_probe.view(a[::2], "uint16_t", 1, True)

    def test_write_access_refuses_bytes_and_takes_a_bytearray_copy(self, pyglue_probe):
        data = b"\x01\x02\x03"
        with pytest.raises((BufferError, TypeError)):
            pyglue_probe.view(data, "uint8_t", 1, False)
        assert pyglue_probe.view(bytearray(data), "uint8_t", 1, False) == (3, 1)


@pytest.mark.parametrize("fmt, element, message", [
    ("H", "uint16_t", None),
    ("<H", "uint16_t", None),
    (" \r\n@H", "uint16_t", None),
    ("=L", "uint32_t", None),           # standard sizes: L is 4 bytes
    # native sizes: long is 8 bytes on Linux, 4 on Windows
    ("L", "uint32_t", None if LONG_BYTES == 4 else
     "Buffer dtype mismatch, expected 'uint32_t' but got 'unsigned long'"),
    ("l", "int64_t", None if LONG_BYTES == 8 else
     "Buffer dtype mismatch, expected 'int64_t' but got 'long'"),
    ("q", "int64_t", None),
    ("c", "uint8_t", None),             # a char matches any one-byte element
    ("b", "uint8_t", "Buffer dtype mismatch, expected 'uint8_t' but got 'signed char'"),
    ("d", "int64_t", "Buffer dtype mismatch, expected 'int64_t' but got 'double'"),
    ("Zd", "int64_t", "Buffer dtype mismatch, expected 'int64_t' but got 'complex double'"),
    ("O", "int64_t", "Buffer dtype mismatch, expected 'int64_t' but got Python object"),
    ("", "uint16_t", "Buffer dtype mismatch, expected 'uint16_t' but got end"),
    ("HH", "uint16_t", "Buffer dtype mismatch, expected end but got 'unsigned short'"),
    (">H", "uint16_t", "Big-endian buffer not supported on little-endian compiler"),
    ("!H", "uint16_t", "Big-endian buffer not supported on little-endian compiler"),
    ("Zq", "int64_t", "Unexpected format string character: 'q'"),
    ("?", "uint8_t", "Does not understand character buffer dtype format string ('?')"),
])
def test_element_format_check(pyglue_probe, fmt, element, message):
    if message is None:
        assert pyglue_probe.format_check(fmt, element) is None
    else:
        with pytest.raises(ValueError) as excinfo:
            pyglue_probe.format_check(fmt, element)
        assert str(excinfo.value) == message


class TestTypedArray:
    def test_accepts_arrays_and_none(self, pyglue_probe):
        assert pyglue_probe.array(np.zeros(3, np.int64), "int64_t", 1, True) == 1
        assert pyglue_probe.array(np.zeros(3, np.int64)[::3], "int64_t", 1, True) == 1
        assert pyglue_probe.array(None, "int64_t", 1, True) is None

    def test_refusals(self, pyglue_probe):
        with pytest.raises(TypeError, match=r"^Cannot convert list to numpy.ndarray$"):
            pyglue_probe.array([1, 2], "int64_t", 1, True)
        with pytest.raises(ValueError, match=r"expected 1, got 2"):
            pyglue_probe.array(np.zeros((1, 1), np.int64), "int64_t", 1, True)
        read_only = np.zeros(3, np.int64)
        read_only.flags.writeable = False
        assert pyglue_probe.array(read_only, "int64_t", 1, False) == 1
        with pytest.raises((ValueError, BufferError)):
            pyglue_probe.array(read_only, "int64_t", 1, True)


class TestInitialisationChecks:
    def test_version_warning(self, pyglue_probe):
        import sys
        running = "%d.%d.%d (main)" % sys.version_info[:3]
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            pyglue_probe.version_check(running)
        built = "%d.%d" % sys.version_info[:2]
        with pytest.warns(RuntimeWarning) as record:
            pyglue_probe.version_check("3.99.1 (main)")
        assert str(record[0].message) == (
            f"compiletime version {built} of module 'lumora.ext.probe' does not match runtime version 3.99")
        with warnings.catch_warnings():
            warnings.simplefilter("error")
            with pytest.raises(RuntimeWarning):
                pyglue_probe.version_check("4.0.0")

    def test_type_size_check(self, pyglue_probe):
        size = np.ndarray.__basicsize__
        assert pyglue_probe.type_size_check("numpy", "ndarray", size) is np.ndarray
        with pytest.warns(RuntimeWarning, match=r"^numpy.ndarray size changed, may indicate binary incompatibility$"):
            assert pyglue_probe.type_size_check("numpy", "ndarray", size - 8) is np.ndarray
        with pytest.raises(ValueError, match=r"^numpy.ndarray has the wrong size, try recompiling$"):
            pyglue_probe.type_size_check("numpy", "ndarray", size + 8)
        with pytest.raises(TypeError, match=r"^math.pi is not a type object$"):
            pyglue_probe.type_size_check("math", "pi", 8)


class Returns:
    def __init__(self, value):
        self.value = value

    def __int__(self):
        return self.value


@pytest.mark.parametrize("obj, expected", [
    (5, 5), (-2**31, -2**31), (2**31 - 1, 2**31 - 1), (True, 1), (3.9, 3), (-3.9, -3),
    (np.int64(7), 7), (Returns(9), 9),
    (2**31, OverflowError), (-2**31 - 1, OverflowError), (10**30, OverflowError),
    ("3", "an integer is required"), (None, "an integer is required"),
    (Returns("x"), "__int__ returned non-int (type str)"),
])
def test_to_c_long(pyglue_probe, obj, expected):
    if isinstance(expected, int):
        assert pyglue_probe.to_c_long(obj) == expected
    elif expected is OverflowError:
        with pytest.raises(OverflowError):
            pyglue_probe.to_c_long(obj)
    else:
        with pytest.raises(TypeError) as excinfo:
            pyglue_probe.to_c_long(obj)
        assert str(excinfo.value) == expected


@pytest.mark.parametrize("args, kwargs, result", [
    ((1,), {}, (1, None, None)),
    ((1, 2, 3), {}, (1, 2, 3)),
    ((), {"a": 1, "c": 3}, (1, None, 3)),
    ((1,), {"c": 3}, (1, None, 3)),
    ((1, 2, 3, 4), {}, "parse() takes at most 3 positional arguments (4 given)"),
    ((), {}, "parse() takes at least 1 positional argument (0 given)"),
    ((), {"b": 1}, "parse() takes at least 1 positional argument (0 given)"),
    ((1,), {"a": 2}, "parse() got multiple values for keyword argument 'a'"),
    ((1,), {"d": 2}, "parse() got an unexpected keyword argument 'd'"),
    # keywords in any order, and a keyword built at run time (not the interned name)
    ((1,), {"c": 3, "b": 2}, (1, 2, 3)),
    ((), {"c": 3, "b": 2, "a": 1}, (1, 2, 3)),
    ((), {"".join(["a"]): 1}, (1, None, None)),
    # a missing required one is reported before a wrong keyword; of two wrong keywords, the
    # caller's first
    ((), {"d": 1}, "parse() takes at least 1 positional argument (0 given)"),
    ((1,), {"d": 2, "a": 3}, "parse() got an unexpected keyword argument 'd'"),
    ((1,), {"a": 3, "d": 2}, "parse() got multiple values for keyword argument 'a'"),
    ((1, 2), {"c": 3, "b": 4}, "parse() got multiple values for keyword argument 'b'"),
])
def test_parse_arguments(pyglue_probe, args, kwargs, result):
    if isinstance(result, tuple):
        assert pyglue_probe.parse(*args, **kwargs) == result
    else:
        with pytest.raises(TypeError) as excinfo:
            pyglue_probe.parse(*args, **kwargs)
        assert str(excinfo.value) == result
        assert last_traceback_entry(excinfo) == ("_pyglue_probe.parse", "_pyglue_probe.cpp")


class Name(str):
    """A keyword name that is a distinct key of a dict however equal its text."""
    __hash__ = object.__hash__

    def __eq__(self, other):
        return self is other


def test_a_keyword_repeated_under_another_name_object(pyglue_probe):
    with pytest.raises(TypeError) as excinfo:
        pyglue_probe.parse(1, **{Name("b"): 2, "b": 3})
    assert str(excinfo.value) == "parse() got multiple values for argument 'b'"
    assert last_traceback_entry(excinfo) == ("_pyglue_probe.parse", "_pyglue_probe.cpp")


@pytest.mark.parametrize("module, function, keywords", [
    ("lumora.ext.quenta", "dec_cbf", {Name("size"): 1, "size": 2}),
    ("lumora.ext.quenta", "dec_cbf32", {"size": 1, Name("size"): 2}),
    ("lumora.ext.quenta", "dec_TY5", {Name("size"): 1, "size": 2}),
    ("lumora.ext.zarvex", "uncompress_pck", {Name("dim1"): 1, "dim1": 2}),
])
def test_modules_refuse_a_repeated_keyword(module, function, keywords):
    call = getattr(importlib.import_module(module), function)
    with pytest.raises(TypeError) as excinfo:
        call(b"\x01\x02", **keywords)
    name = str(next(iter(keywords)))
    assert str(excinfo.value) == f"{function}() got multiple values for argument '{name}'"
    assert last_traceback_entry(excinfo) == (f"{module}.{function}", module.replace(".", "/") + ".cpp")


def test_a_failure_without_an_exception_is_a_system_error(pyglue_probe):
    with pytest.raises(SystemError, match="^_pyglue_probe.fail_without_exception returned NULL "
                                          "without setting an exception$"):
        pyglue_probe.fail_without_exception()


def test_keywords_must_be_strings(pyglue_probe):
    with pytest.raises(TypeError, match="keywords must be strings"):
        pyglue_probe.parse(1, **{2: 3})


def test_exact_type_check(pyglue_probe):
    class Sub(bytes):
        pass
    assert pyglue_probe.exact_bytes(b"x") is None
    with pytest.raises(TypeError, match=r"^Argument 'stream' has incorrect type \(expected bytes, got Sub\)$"):
        pyglue_probe.exact_bytes(Sub(b"x"))


def test_traceback_entry_names_function_file_and_line(pyglue_probe):
    with pytest.raises(RuntimeError) as excinfo:
        pyglue_probe.fail_here()
    tb = excinfo.value.__traceback__
    while tb.tb_next:
        tb = tb.tb_next
    assert (tb.tb_frame.f_code.co_name, tb.tb_frame.f_code.co_filename, tb.tb_lineno) == (
        "_pyglue_probe.fail_here", "_pyglue_probe.cpp", 4242)
