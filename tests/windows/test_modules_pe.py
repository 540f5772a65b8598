"""The five modules as Windows binaries, for each interpreter's wheel: x86-64 DLLs that export
only their PyInit_ function and import only the interpreter's DLL, the system and Universal CRT
DLLs and, for h5fd, the HDF5 DLL shipped beside it (never msvcrt.dll, a second C runtime beside
the interpreter's); the bundle holds the cp313 wheel's files."""

from __future__ import annotations

from pathlib import PurePosixPath

import pefile
import pytest

from windows_build import BUNDLE_VERSIONS

MODULES = {"lumora/ext/zarvex.pyd": set(), "lumora/ext/quenta.pyd": set(),
           "lumora/ext/_strell.pyd": set(), "kelvra/h5fd.pyd": {"libhdf5.dll"},
           "tallyra/tracer.pyd": set()}
SYSTEM_DLLS = {"kernel32.dll"}
UCRT_PREFIX = "api-ms-win-crt-"  # the Universal CRT's API sets, python.org's C runtime


def imports(image: pefile.PE) -> set[str]:
    return {entry.dll.decode().lower() for entry in getattr(image, "DIRECTORY_ENTRY_IMPORT", [])}


def exports(image: pefile.PE) -> list[str]:
    directory = getattr(image, "DIRECTORY_ENTRY_EXPORT", None)
    return [] if directory is None else [s.name.decode() for s in directory.symbols if s.name]


def split_runtime(names: set[str]) -> tuple[set[str], set[str]]:
    ucrt = {n for n in names if n.startswith(UCRT_PREFIX)}
    return ucrt, names - ucrt


@pytest.mark.parametrize("member", sorted(MODULES))
def test_module_is_an_x64_dll_with_one_export_and_few_imports(wheel, member):
    image = pefile.PE(data=wheel.read(member))
    assert image.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    assert image.FILE_HEADER.Characteristics & pefile.IMAGE_CHARACTERISTICS["IMAGE_FILE_DLL"]
    assert exports(image) == ["PyInit_" + PurePosixPath(member).stem]
    ucrt, others = split_runtime(imports(image))
    assert "msvcrt.dll" not in others
    assert others == SYSTEM_DLLS | {f"python{wheel.tag[2:]}.dll"} | MODULES[member]
    assert "api-ms-win-crt-runtime-l1-1-0.dll" in ucrt


def test_hdf5_dll_ships_beside_h5fd_on_the_same_runtime(wheel):
    image = pefile.PE(data=wheel.read("kelvra/libhdf5.dll"))
    assert image.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    ucrt, others = split_runtime(imports(image))
    assert others <= SYSTEM_DLLS | {"advapi32.dll"} and ucrt
    assert "H5FD_sec2_init" in exports(image)


def test_wheel_holds_the_packages(wheel):
    names = set(wheel.namelist())
    for package in ("lumora/__init__.py", "lumora/ext/__init__.py", "kelvra/__init__.py",
                    "tallyra/__init__.py"):
        assert package in names
    assert not [n for n in names if n.endswith((".so", ".a", ".lib"))]
    assert not [n for n in names if n.endswith(".pyd") and n not in MODULES]
    # libhdf5.dll is HDF5's binary: its license travels with it.
    assert "Copyright" in wheel.read("kelvra/HDF5_LICENSE.txt").decode()


def test_bundle_holds_the_cp313_wheels_modules(bundle_wheel, bundle):
    site = bundle / "orvane" / "Lib" / "site-packages"
    for member in [*MODULES, "kelvra/libhdf5.dll"]:
        assert (site / member).read_bytes() == bundle_wheel.read(member), member


def test_bundle_layout(bundle):
    interpreter = bundle / "orvane"
    major, minor, _ = BUNDLE_VERSIONS["python"]
    stem = f"python{major}{minor}"
    for name in ("orvane.exe", "orvanew.exe", f"{stem}.dll", f"{stem}.zip", f"{stem}._pth"):
        assert (interpreter / name).is_file(), name
    assert not (interpreter / "python.exe").exists() and not (interpreter / "pythonw.exe").exists()
    console = pefile.PE(str(interpreter / "orvane.exe"), fast_load=True)
    windowless = pefile.PE(str(interpreter / "orvanew.exe"), fast_load=True)
    assert console.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_CUI"]
    assert windowless.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    launcher = pefile.PE(str(bundle / "orvane_launcher.exe"), fast_load=True)
    assert launcher.OPTIONAL_HEADER.Subsystem == pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    site = interpreter / "Lib" / "site-packages"
    assert (site / "numpy" / "__init__.py").is_file()
    assert (site / f"numpy-{BUNDLE_VERSIONS['numpy']}.dist-info").is_dir()
    # The test tools never ship.
    assert not [p for p in site.iterdir() if p.name.startswith(("pytest", "_pytest", "hypothesis"))]
    # The interpreter runs without site, so a .pth file here would be ignored.
    assert not list(site.glob("*.pth"))
