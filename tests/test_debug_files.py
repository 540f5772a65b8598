"""The separate debug files of a manylinux wheel's modules (scripts/build_wheels.sh): a module
installed from such a wheel carries a debug link, and dist/debug/.build-id/ holds the file that
link names, under the module's build id, with the same build id inside and the CRC the link
records. An installed source build keeps its debug info: skipped."""

from __future__ import annotations

import importlib
import pathlib
import struct
import subprocess
import sys
import zlib

import pytest

REPO = pathlib.Path(__file__).resolve().parents[1]
DEBUG_DIR = REPO / "dist" / "debug"
sys.path.insert(0, str(REPO / "scripts"))
import debug_ids  # noqa: E402

pytestmark = pytest.mark.skipif(sys.platform != "linux",
                                reason="the separate debug files are the Linux wheels' (ELF)")

MODULES = ["lumora.ext.zarvex", "lumora.ext.quenta", "lumora.ext._strell", "kelvra.h5fd",
           "tallyra.tracer"]


def section(elf: bytes, wanted: str) -> bytes | None:
    """A section's contents by name, through the section-name string table."""
    (table,) = struct.unpack_from("<Q", elf, 0x28)
    entry_size, count, names_index = struct.unpack_from("<HHH", elf, 0x3A)

    def header(index: int) -> tuple[int, int, int]:
        name, _, _, _, offset, size = struct.unpack_from("<IIQQQQ", elf, table + entry_size * index)
        return name, offset, size

    _, names_offset, _ = header(names_index)
    for index in range(count):
        name, offset, size = header(index)
        end = elf.index(b"\0", names_offset + name)
        if elf[names_offset + name:end].decode() == wanted:
            return elf[offset:offset + size]
    return None


def readelf_build_id(path: pathlib.Path) -> str:
    notes = subprocess.run(["readelf", "-n", str(path)], capture_output=True, text=True, check=True)
    (line,) = [l for l in notes.stdout.splitlines() if "Build ID:" in l]
    return line.split("Build ID:")[1].strip()


@pytest.mark.parametrize("name", MODULES)
def test_module_belongs_to_its_debug_file(name):
    library = pathlib.Path(importlib.import_module(name).__file__)
    data = library.read_bytes()
    link = section(data, ".gnu_debuglink")
    # A wheel that auditwheel repaired vendors its HDF5 into lumora_native.libs/ beside the
    # packages; any other install is a source build.
    from_wheel = any((parent / "lumora_native.libs").is_dir() for parent in library.parents)
    if not from_wheel:
        pytest.skip(f"{library.name} is a source build's, which keeps its debug info")
    assert link is not None, f"{library} has no debug link"
    build_id = debug_ids.elf_build_id(data)
    assert build_id == readelf_build_id(library)
    debug = DEBUG_DIR / ".build-id" / build_id[:2] / f"{build_id[2:]}.debug"
    assert debug.is_file(), f"{debug} is missing: run bash scripts/build_wheels.sh"
    assert readelf_build_id(debug) == build_id
    file_name = link.split(b"\0", 1)[0]
    assert file_name.decode() == library.name + ".debug"
    (crc,) = struct.unpack_from("<I", link, (len(file_name) + 4) // 4 * 4)
    assert zlib.crc32(debug.read_bytes()) == crc
    assert section(debug.read_bytes(), ".debug_info"), "the debug file holds no DWARF"
    assert section(data, ".debug_info") is None, "the shipped module still holds its DWARF"
