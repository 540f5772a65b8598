"""The ids that tie a binary to its symbols file, read from the files themselves.

- A PE image (.pyd, .dll, .exe) names its PDB in the CodeView record of its debug directory:
  GUID, age and file name. The PDB holds the same GUID and age in its info stream (stream 1 of
  its multi-stream file). Debuggers look a PDB up by `<name>/<GUID><age>/<name>`, the symbol
  store layout of `symbols_zip` below.
- An ELF library and its separate debug file carry the same GNU build id note.

    python3 debug_ids.py symbols ZIP PDB...   a symbols archive in the symbol store layout
                                              (members named by each PDB's own GUID and age)
                                              [NAME=FILE adds FILE as member NAME as it is]
"""
from __future__ import annotations

import math
import pathlib
import struct
import sys
import uuid

IMAGE_DIRECTORY_ENTRY_DEBUG = 6
IMAGE_DEBUG_TYPE_CODEVIEW = 2
MSF_MAGIC = b"Microsoft C/C++ MSF 7.00\r\n\x1aDS\0\0\0"
PDB_INFO_STREAM = 1
SHT_NOTE = 7
NT_GNU_BUILD_ID = 3


def symbol_key(guid: uuid.UUID, age: int) -> str:
    """The GUID as debuggers print it, without dashes, then the age in hex."""
    return guid.hex.upper() + f"{age:X}"


def pe_codeview(image: bytes) -> tuple[uuid.UUID, int, str]:
    """(GUID, age, PDB file name) from the image's CodeView (RSDS) debug record."""
    if image[:2] != b"MZ":
        raise ValueError("not a PE image")
    (pe_offset,) = struct.unpack_from("<I", image, 0x3C)
    if image[pe_offset:pe_offset + 4] != b"PE\0\0":
        raise ValueError("no PE signature")
    sections, optional_size = struct.unpack_from("<2xH12xH", image, pe_offset + 4)
    optional = pe_offset + 24
    (magic,) = struct.unpack_from("<H", image, optional)
    directories = optional + {0x10B: 96, 0x20B: 112}[magic]
    (count,) = struct.unpack_from("<I", image, directories - 4)
    if count <= IMAGE_DIRECTORY_ENTRY_DEBUG:
        raise ValueError("no debug directory")
    rva, size = struct.unpack_from("<II", image, directories + 8 * IMAGE_DIRECTORY_ENTRY_DEBUG)
    table = optional + optional_size

    def file_offset(address: int) -> int:
        for index in range(sections):
            virtual_size, virtual_address, raw_size, raw_offset = struct.unpack_from(
                "<IIII", image, table + 40 * index + 8)
            if virtual_address <= address < virtual_address + max(virtual_size, raw_size):
                return raw_offset + address - virtual_address
        raise ValueError(f"RVA {address:#x} lies in no section")

    directory = file_offset(rva)
    for entry in range(size // 28):
        kind, data_size, _, data_offset = struct.unpack_from("<12xIIII", image, directory + 28 * entry)
        record = image[data_offset:data_offset + data_size]
        if kind == IMAGE_DEBUG_TYPE_CODEVIEW and record[:4] == b"RSDS":
            guid = uuid.UUID(bytes_le=record[4:20])
            (age,) = struct.unpack_from("<I", record, 20)
            return guid, age, record[24:].split(b"\0", 1)[0].decode()
    raise ValueError("no CodeView record in the debug directory")


def msf_stream(pdb: bytes, number: int) -> bytes:
    """One stream of a multi-stream file: its block size, then the directory of streams, itself
    spread over blocks that the block map lists."""
    if not pdb.startswith(MSF_MAGIC):
        raise ValueError("not a PDB (MSF 7.00) file")
    block, _, _, directory_size, _, map_block = struct.unpack_from("<6I", pdb, len(MSF_MAGIC))

    def blocks(indices, size: int) -> bytes:
        return b"".join(pdb[i * block:(i + 1) * block] for i in indices)[:size]

    directory_blocks = struct.unpack_from(f"<{math.ceil(directory_size / block)}I", pdb,
                                          map_block * block)
    directory = blocks(directory_blocks, directory_size)
    (streams,) = struct.unpack_from("<I", directory)
    sizes = [0 if s == 0xFFFFFFFF else s for s in struct.unpack_from(f"<{streams}I", directory, 4)]
    position = 4 + 4 * streams
    for index, size in enumerate(sizes):
        count = math.ceil(size / block)
        if index == number:
            return blocks(struct.unpack_from(f"<{count}I", directory, position), size)
        position += 4 * count
    raise ValueError(f"the PDB has no stream {number}")


def pdb_signature(pdb: bytes) -> tuple[uuid.UUID, int]:
    """(GUID, age) from the PDB info stream: version, time signature, age, GUID."""
    info = msf_stream(pdb, PDB_INFO_STREAM)
    _, _, age = struct.unpack_from("<III", info)
    return uuid.UUID(bytes_le=info[12:28]), age


def elf_build_id(elf: bytes) -> str | None:
    """The GNU build id of a 64-bit little-endian ELF file (a library or its debug file), as
    hex; None without one. Read from the note sections, which a debug file keeps too."""
    if elf[:4] != b"\x7fELF" or elf[4] != 2 or elf[5] != 1:
        raise ValueError("not a 64-bit little-endian ELF file")
    (section_table,) = struct.unpack_from("<Q", elf, 0x28)
    entry_size, count = struct.unpack_from("<HH", elf, 0x3A)
    for index in range(count):
        _, kind, _, _, offset, size = struct.unpack_from("<IIQQQQ", elf, section_table + entry_size * index)
        if kind != SHT_NOTE:
            continue
        position = offset
        while position + 12 <= offset + size:
            name_size, description_size, note = struct.unpack_from("<III", elf, position)
            name_start = position + 12
            description_start = name_start + (name_size + 3) // 4 * 4
            name = elf[name_start:name_start + name_size]
            if note == NT_GNU_BUILD_ID and name == b"GNU\0":
                return elf[description_start:description_start + description_size].hex()
            position = description_start + (description_size + 3) // 4 * 4
    return None


def symbols_zip(archive: pathlib.Path, pdbs: list[pathlib.Path], extra: list[str]) -> None:
    import archives  # the one zip writer

    members = []
    for pdb in pdbs:
        data = pdb.read_bytes()
        guid, age = pdb_signature(data)
        members.append((f"{pdb.name}/{symbol_key(guid, age)}/{pdb.name}", data, False))
    for pair in extra:
        name, path = pair.split("=", 1)
        members.append((name, pathlib.Path(path).read_bytes(), False))
    names = [m[0] for m in members]
    if len(set(names)) != len(names):
        sys.exit("debug_ids: two symbols files share one name and id")
    archives.write_zip(archive, sorted(members))


def main(argv: list[str]) -> None:
    if len(argv) >= 2 and argv[0] == "symbols":
        files = argv[2:]
        symbols_zip(pathlib.Path(argv[1]), [pathlib.Path(f) for f in files if "=" not in f],
                    [f for f in files if "=" in f])
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
