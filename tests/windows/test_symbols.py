"""The symbols archive beside the Windows artefacts: for every .pyd of each wheel and for the
HDF5 DLL, the PDB whose GUID and age the binary's CodeView record names, where a debugger
looks it up (`<name>/<GUID><age>/<name>`); for the launcher, which GNU ld links without a
PDB, the DWARF file its debug link names, by name and CRC."""

from __future__ import annotations

import struct
import sys
import zipfile
import zlib
from pathlib import PurePosixPath

import pytest

from windows_build import BUNDLE, DIST, REPO

sys.path.insert(0, str(REPO / "scripts"))
import debug_ids  # noqa: E402

BINARIES = ["lumora/ext/zarvex.pyd", "lumora/ext/quenta.pyd", "lumora/ext/_strell.pyd",
            "kelvra/h5fd.pyd", "tallyra/tracer.pyd", "kelvra/libhdf5.dll"]


@pytest.fixture(scope="module")
def symbols() -> zipfile.ZipFile:
    found = sorted(DIST.glob("lumora_native-*-symbols.zip"))
    if not found:
        pytest.fail(f"no symbols archive in {DIST}: run bash scripts/build_windows.sh first")
    with zipfile.ZipFile(found[-1]) as archive:
        yield archive


@pytest.mark.parametrize("member", BINARIES)
def test_each_binary_finds_its_own_pdb(wheel, symbols, member):
    guid, age, pdb_name = debug_ids.pe_codeview(wheel.read(member))
    assert pdb_name == PurePosixPath(member).stem + ".pdb"
    stored = f"{pdb_name}/{debug_ids.symbol_key(guid, age)}/{pdb_name}"
    assert stored in symbols.namelist()
    assert debug_ids.pdb_signature(symbols.read(stored)) == (guid, age)


def test_the_ids_tell_the_two_wheels_modules_apart(symbols):
    """One name, one PDB per wheel: each .pyd's PDB is a store entry of its own."""
    tracers = [n for n in symbols.namelist() if n.startswith("tracer.pdb/")]
    assert len(tracers) == 2 and len({n.split("/")[1] for n in tracers}) == 2


def debug_link(image: bytes) -> tuple[str, int]:
    """The file name and CRC-32 of the PE's .gnu_debuglink section."""
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    sections, symbols, symbol_count, optional_size = struct.unpack_from("<2xH4xIIH", image, pe_offset + 4)
    table = pe_offset + 24 + optional_size
    strings = symbols + 18 * symbol_count  # a long section name is "/<offset>" into it
    for index in range(sections):
        name, size, _, raw_size, raw_offset = struct.unpack_from("<8sIIII", image, table + 40 * index)
        name = name.rstrip(b"\0")
        if name.startswith(b"/"):
            start = strings + int(name[1:])
            name = image[start:image.index(b"\0", start)]
        if name == b".gnu_debuglink":
            data = image[raw_offset:raw_offset + min(size, raw_size)]
            file_name = data.split(b"\0", 1)[0]
            crc_offset = (len(file_name) + 4) // 4 * 4
            (crc,) = struct.unpack_from("<I", data, crc_offset)
            return file_name.decode(), crc
    raise AssertionError("the launcher has no .gnu_debuglink section")


def test_launcher_links_its_debug_file(symbols):
    name, crc = debug_link((BUNDLE / "orvane_launcher.exe").read_bytes())
    assert name == "orvane_launcher.debug"
    debug = symbols.read(name)
    assert zlib.crc32(debug) == crc
    assert b".debug_info" in debug  # a DWARF section's name, in the COFF string table
