"""Each extension module exports exactly one symbol: its module initialisation function."""
import importlib
import shutil
import subprocess

import pytest

MODULES = ["lumora.ext.quenta", "lumora.ext.zarvex", "lumora.ext._strell", "kelvra.h5fd", "tallyra.tracer"]


def pe_exports(path):
    import pefile  # a Windows build is read with pefile (binutils' nm reads no PE exports)
    image = pefile.PE(path, fast_load=True)
    image.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_EXPORT"]])
    directory = getattr(image, "DIRECTORY_ENTRY_EXPORT", None)
    return [] if directory is None else [s.name.decode() for s in directory.symbols]


@pytest.mark.parametrize("name", MODULES)
def test_only_the_init_function_is_exported(name):
    module = importlib.import_module(name)
    if module.__file__.endswith(".pyd"):
        assert pe_exports(module.__file__) == ["PyInit_" + name.rsplit(".", 1)[1]]
        return
    nm = shutil.which("nm")
    assert nm, "binutils' nm is needed"
    out = subprocess.run([nm, "-D", "--defined-only", module.__file__], check=True,
                         capture_output=True, text=True).stdout
    symbols = [line.split()[-1] for line in out.splitlines() if line.strip()]
    assert symbols == ["PyInit_" + name.rsplit(".", 1)[1]]


@pytest.mark.parametrize("name", MODULES)
def test_type_stub_and_marker_ship_beside_the_module(name):
    import pathlib
    package, module = name.rsplit(".", 1)
    # A wheel install has one package directory, the module's; an editable install adds the
    # source tree's, which holds the stub.
    directories = [pathlib.Path(d) for d in importlib.import_module(package).__path__]
    assert pathlib.Path(importlib.import_module(name).__file__).parent in directories
    assert any((d / f"{module}.pyi").is_file() and (d / "py.typed").is_file() for d in directories)
