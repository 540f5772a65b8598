"""The launcher's executable as shipped: a statically linked x86-64 program of the graphical
subsystem whose only resource is the application icon group."""

from __future__ import annotations

import struct
from pathlib import Path

import pytest

pefile = pytest.importorskip("pefile")

ICON_SIZES = [16, 24, 32, 48, 64]
# What Windows itself provides (user32 for the message box of a failed start); a mingw runtime
# DLL (libstdc++, libgcc, libwinpthread) must not be needed.
SYSTEM_DLLS = {"kernel32.dll", "msvcrt.dll", "user32.dll"}


@pytest.fixture(scope="module")
def executable(launcher_build: Path):
    pe = pefile.PE(str(launcher_build / "orvane_launcher.exe"))
    yield pe
    pe.close()


def resources(pe) -> dict[int, list]:
    """Resource type id -> its entries (one per resource name or id)."""
    return {entry.id: entry.directory.entries for entry in pe.DIRECTORY_ENTRY_RESOURCE.entries}


def resource_data(pe, entry) -> bytes:
    (language,) = entry.directory.entries  # one language per resource
    data = language.data.struct
    return pe.get_data(data.OffsetToData, data.Size)


def test_graphical_x86_64_program(executable) -> None:
    assert executable.FILE_HEADER.Machine == pefile.MACHINE_TYPE["IMAGE_FILE_MACHINE_AMD64"]
    gui = pefile.SUBSYSTEM_TYPE["IMAGE_SUBSYSTEM_WINDOWS_GUI"]
    assert executable.OPTIONAL_HEADER.Subsystem == gui
    assert executable.is_exe()


def test_needs_no_runtime_dll_beside_it(executable) -> None:
    imported = {entry.dll.decode().lower() for entry in executable.DIRECTORY_ENTRY_IMPORT}
    assert imported <= SYSTEM_DLLS


def test_only_resource_is_one_icon_group(executable) -> None:
    types = resources(executable)
    assert pefile.RESOURCE_TYPE["RT_VERSION"] not in types
    assert pefile.RESOURCE_TYPE["RT_MANIFEST"] not in types
    assert set(types) == {pefile.RESOURCE_TYPE["RT_GROUP_ICON"], pefile.RESOURCE_TYPE["RT_ICON"]}
    assert len(types[pefile.RESOURCE_TYPE["RT_GROUP_ICON"]]) == 1


def test_icon_group_holds_five_32_bit_images(executable) -> None:
    types = resources(executable)
    (group,) = types[pefile.RESOURCE_TYPE["RT_GROUP_ICON"]]
    directory = resource_data(executable, group)
    reserved, kind, count = struct.unpack_from("<HHH", directory)
    assert (reserved, kind, count) == (0, 1, 5)
    images = {entry.id: entry for entry in types[pefile.RESOURCE_TYPE["RT_ICON"]]}
    assert len(images) == 5

    sizes = []
    for i in range(count):
        width, height, colours, _, planes, bit_count, length, image_id = struct.unpack_from(
            "<BBBBHHIH", directory, 6 + 14 * i)
        assert (width, colours, planes, bit_count) == (height, 0, 1, 32)
        sizes.append(width)
        image = resource_data(executable, images[image_id])
        assert len(image) == length
        # Bitmap form: the header's height counts the colour rows and the mask rows.
        header_size, bitmap_width, bitmap_height, _, bits = struct.unpack_from("<IiiHH", image)
        assert (header_size, bitmap_width, bitmap_height, bits) == (40, width, 2 * width, 32)
    assert sizes == ICON_SIZES
