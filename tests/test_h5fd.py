"""kelvra.h5fd: fixed constants, their relations, and the driver identifiers checked against
the HDF5 library that the module itself loaded."""
import ctypes
import functools
import importlib
import operator
import os
import re
import sys

import pytest

from kelvra import h5fd

FIXED = {
    "MEM_DEFAULT": 0, "MEM_SUPER": 1, "MEM_BTREE": 2, "MEM_DRAW": 3, "MEM_GHEAP": 4,
    "MEM_LHEAP": 5, "MEM_OHDR": 6, "MEM_NTYPES": 7,
    "MPIO_INDEPENDENT": 0, "MPIO_COLLECTIVE": 1,
    "MPIO": -1, "MPIPOSIX": -1,
    "LOG_LOC_READ": 0x1, "LOG_LOC_WRITE": 0x2, "LOG_LOC_SEEK": 0x4, "LOG_LOC_IO": 0x7,
    "LOG_FILE_READ": 0x8, "LOG_FILE_WRITE": 0x10, "LOG_FILE_IO": 0x18, "LOG_FLAVOR": 0x20,
    "LOG_NUM_READ": 0x40, "LOG_NUM_WRITE": 0x80, "LOG_NUM_SEEK": 0x100, "LOG_NUM_IO": 0x3C0,
    "LOG_TIME_OPEN": 0x400, "LOG_TIME_READ": 0x1000, "LOG_TIME_WRITE": 0x2000,
    "LOG_TIME_SEEK": 0x4000, "LOG_TIME_CLOSE": 0x8000, "LOG_TIME_IO": 0xFC00,
    "LOG_ALLOC": 0x10000, "LOG_ALL": 0x1FFFF,
}
DRIVERS = ["CORE", "FAMILY", "LOG", "MULTI", "SEC2", "STDIO", "WINDOWS"]

PUBLICATION_ORDER = [
    "MEM_DEFAULT", "MEM_SUPER", "MEM_BTREE", "MEM_DRAW", "MEM_GHEAP", "MEM_LHEAP", "MEM_OHDR",
    "MEM_NTYPES", "MPIO_INDEPENDENT", "MPIO_COLLECTIVE", "CORE", "FAMILY", "LOG", "MPIO",
    "MPIPOSIX", "MULTI", "SEC2", "STDIO", "WINDOWS", "LOG_LOC_READ", "LOG_LOC_WRITE",
    "LOG_LOC_SEEK", "LOG_LOC_IO", "LOG_FILE_READ", "LOG_FILE_WRITE", "LOG_FILE_IO", "LOG_FLAVOR",
    "LOG_NUM_READ", "LOG_NUM_WRITE", "LOG_NUM_SEEK", "LOG_NUM_IO", "LOG_TIME_OPEN",
    "LOG_TIME_READ", "LOG_TIME_WRITE", "LOG_TIME_SEEK", "LOG_TIME_CLOSE", "LOG_TIME_IO",
    "LOG_ALLOC", "LOG_ALL",
]


def bit_or(*names):
    return functools.reduce(operator.or_, (getattr(h5fd, n) for n in names))


def test_module_identity_and_docstring():
    assert h5fd.__name__ == "kelvra.h5fd"
    assert h5fd.__doc__ == "\n    File driver constants (H5FD*).\n"
    assert sys.modules["kelvra.h5fd"] is h5fd
    assert importlib.import_module("kelvra.h5fd") is h5fd
    assert not [name for name, value in vars(h5fd).items() if callable(value)]


def test_contents_in_publication_order():
    keys = list(vars(h5fd))
    published = [k for k in keys if not k.startswith("__")]
    assert published == PUBLICATION_ORDER
    assert sorted(PUBLICATION_ORDER) == sorted(list(FIXED) + DRIVERS)
    assert keys.index("__builtins__") < keys.index(PUBLICATION_ORDER[0])
    assert keys.index("__test__") > keys.index(PUBLICATION_ORDER[-1])
    assert h5fd.__builtins__ is sys.modules["builtins"]
    assert type(h5fd.__test__) is dict and h5fd.__test__ == {}


@pytest.mark.parametrize("name, value", sorted(FIXED.items()))
def test_fixed_value(name, value):
    assert getattr(h5fd, name) == value


@pytest.mark.parametrize("name", PUBLICATION_ORDER)
def test_every_attribute_is_a_plain_int(name):
    assert type(getattr(h5fd, name)) is int


def test_relations_between_the_flags():
    assert h5fd.WINDOWS == h5fd.SEC2
    assert h5fd.MPIO == h5fd.MPIPOSIX == -1
    assert (h5fd.MPIO_INDEPENDENT, h5fd.MPIO_COLLECTIVE) == (0, 1)
    assert [getattr(h5fd, n) for n in PUBLICATION_ORDER[:7]] == list(range(h5fd.MEM_NTYPES))
    assert h5fd.LOG_LOC_IO == bit_or("LOG_LOC_READ", "LOG_LOC_WRITE", "LOG_LOC_SEEK")
    assert h5fd.LOG_FILE_IO == bit_or("LOG_FILE_READ", "LOG_FILE_WRITE")
    num = bit_or("LOG_NUM_READ", "LOG_NUM_WRITE", "LOG_NUM_SEEK")
    assert (num, h5fd.LOG_NUM_IO - num, h5fd.LOG_NUM_IO & num) == (448, 512, num)
    time_flags = bit_or("LOG_TIME_OPEN", "LOG_TIME_READ", "LOG_TIME_WRITE", "LOG_TIME_SEEK",
                        "LOG_TIME_CLOSE")
    assert (h5fd.LOG_TIME_IO - time_flags, h5fd.LOG_TIME_IO & time_flags) == (2048, time_flags)
    log_names = [n for n in PUBLICATION_ORDER if n.startswith("LOG_") and n != "LOG_ALL"]
    assert h5fd.LOG_ALL == 131071 == bit_or(*log_names) | 0x200 | 0x800


def test_driver_identifiers_are_distinct_apart_from_windows():
    ids = [getattr(h5fd, n) for n in DRIVERS if n != "WINDOWS"]
    assert len(set(ids)) == len(ids)
    assert -1 not in ids  # the library refused none of them


# --- The same HDF5 library, reached through ctypes ---------------------------------------

def loaded_hdf5_path():
    """The HDF5 C library mapped into this process by importing the module."""
    if os.name == "nt":
        return loaded_windows_dll(h5fd.__file__, "libhdf5.dll")
    for line in open("/proc/self/maps"):
        fields = line.split(maxsplit=5)
        if len(fields) == 6:
            path = fields[5].strip()
            # Debian's serial library, a plain build's, or a wheel's copy that auditwheel renamed
            # with a hash of its contents.
            if re.fullmatch(r"libhdf5(_serial)?(-[0-9a-f]{8})?\.so[.\d]*", os.path.basename(path)):
                return path
    return None


def loaded_windows_dll(module_file, name):
    """The DLL of that name loaded into this process; the module's own copy, beside it."""
    kernel32 = ctypes.WinDLL("kernel32", use_last_error=True)
    kernel32.GetModuleHandleW.restype = ctypes.c_void_p
    kernel32.GetModuleHandleW.argtypes = [ctypes.c_wchar_p]
    kernel32.GetModuleFileNameW.argtypes = [ctypes.c_void_p, ctypes.c_wchar_p, ctypes.c_uint32]
    handle = kernel32.GetModuleHandleW(name)
    if not handle:
        return None
    buffer = ctypes.create_unicode_buffer(32768)
    assert kernel32.GetModuleFileNameW(handle, buffer, len(buffer)) > 0
    assert os.path.samefile(os.path.dirname(buffer.value), os.path.dirname(module_file))
    return buffer.value


class Hdf5:
    """The few library calls the checks need, on the library the module uses."""

    def __init__(self, path):
        lib = ctypes.CDLL(path)
        major, minor, release = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        assert lib.H5get_libversion(ctypes.byref(major), ctypes.byref(minor),
                                    ctypes.byref(release)) >= 0
        self.version = (major.value, minor.value, release.value)
        hid = ctypes.c_int64 if self.version >= (1, 10, 0) else ctypes.c_int
        self.hid = hid
        for name, argtypes in {
            "H5Pcreate": [hid], "H5Pclose": [hid], "H5Pget_driver": [hid],
            "H5Pset_fapl_core": [hid, ctypes.c_size_t, ctypes.c_bool],
            "H5Pset_fapl_family": [hid, ctypes.c_uint64, hid],
            "H5Pset_fapl_log": [hid, ctypes.c_char_p, ctypes.c_ulonglong, ctypes.c_size_t],
            "H5Pset_fapl_split": [hid, ctypes.c_char_p, hid, ctypes.c_char_p, hid],
            "H5Pset_fapl_sec2": [hid], "H5Pset_fapl_stdio": [hid],
        }.items():
            function = getattr(lib, name)
            function.argtypes = argtypes
            function.restype = hid if name in ("H5Pcreate", "H5Pget_driver") else ctypes.c_int
        assert lib.H5open() >= 0
        self.lib = lib
        self.file_access_class = hid.in_dll(lib, "H5P_CLS_FILE_ACCESS_ID_g").value

    def driver_of(self, set_driver):
        """The driver identifier that a file-access list set up by `set_driver` reports."""
        fapl = self.lib.H5Pcreate(self.file_access_class)
        assert fapl >= 0
        try:
            assert set_driver(self.lib, fapl) >= 0
            return self.lib.H5Pget_driver(fapl)
        finally:
            self.lib.H5Pclose(fapl)


DEFAULT_LIST = 0  # H5P_DEFAULT

SETTERS = {
    "CORE": lambda lib, fapl: lib.H5Pset_fapl_core(fapl, 1 << 16, False),
    "FAMILY": lambda lib, fapl: lib.H5Pset_fapl_family(fapl, 1 << 20, DEFAULT_LIST),
    "LOG": lambda lib, fapl: lib.H5Pset_fapl_log(fapl, None, 0, 0),
    "MULTI": lambda lib, fapl: lib.H5Pset_fapl_split(fapl, b"-m.h5", DEFAULT_LIST, b"-r.h5",
                                                     DEFAULT_LIST),
    "SEC2": lambda lib, fapl: lib.H5Pset_fapl_sec2(fapl),
    "STDIO": lambda lib, fapl: lib.H5Pset_fapl_stdio(fapl),
    "WINDOWS": lambda lib, fapl: lib.H5Pset_fapl_sec2(fapl),  # the Windows driver is sec2
}


@pytest.fixture(scope="module")
def hdf5():
    path = loaded_hdf5_path()
    assert path is not None, "importing kelvra.h5fd mapped no HDF5 library"
    return Hdf5(path)


@pytest.mark.parametrize("name", DRIVERS)
def test_identifier_is_what_the_library_reports(hdf5, name):
    # Compared at the library's full identifier width (64 bits since HDF5 1.10).
    assert getattr(h5fd, name) == hdf5.driver_of(SETTERS[name])

