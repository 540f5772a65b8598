"""The build's archives, written so that the same files give the same bytes: members in a fixed
order, every time stamp SOURCE_DATE_EPOCH's (scripts/reproducible.sh), permissions 0644, or
0755 where a member was executable, no extra fields.

    python3 archives.py wheel WHEEL [DEBUG_DIR]   rewrites WHEEL so; with DEBUG_DIR, each ELF
                                                  library's debug info moves out into
                                                  DEBUG_DIR/.build-id/<xx>/<rest>.debug (gdb's
                                                  layout, by build id) and the library keeps a
                                                  debug link to it; RECORD is written anew
    python3 archives.py folder DIR ZIP ROOT       DIR's files under the folder ROOT
(debug_ids.py writes the symbols archive with write_zip.)
"""
from __future__ import annotations

import base64
import hashlib
import os
import pathlib
import subprocess
import sys
import tempfile
import time
import zipfile

import debug_ids

ZIP_EPOCH = 315532800  # 1980-01-01, the earliest time a zip member can hold


def source_date() -> tuple[int, ...]:
    epoch = max(int(os.environ.get("SOURCE_DATE_EPOCH", ZIP_EPOCH)), ZIP_EPOCH)
    return time.gmtime(epoch)[:6]


def write_zip(path: pathlib.Path, members: list[tuple[str, bytes, bool]]) -> None:
    """members: (name, data, executable), written in the order given."""
    date = source_date()
    partial = path.with_name(path.name + ".partial")
    with zipfile.ZipFile(partial, "w", zipfile.ZIP_DEFLATED) as archive:
        for name, data, executable in members:
            info = zipfile.ZipInfo(name, date_time=date)
            info.create_system = 3  # Unix, so the permissions below are read
            info.external_attr = (0o100755 if executable else 0o100644) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, data)
    partial.replace(path)


def is_executable(info: zipfile.ZipInfo) -> bool:
    return bool((info.external_attr >> 16) & 0o111)


def record_line(name: str, data: bytes) -> str:
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return f"{name},sha256={digest},{len(data)}"


def wheel_order(name: str) -> tuple[int, str]:
    """The package files first, then .dist-info with its RECORD last (as installers expect)."""
    top = name.split("/", 1)[0]
    if top.endswith(".dist-info"):
        return (2 if name.endswith("/RECORD") else 1, name)
    return (0, name)


def split_debug(name: str, data: bytes, debug_dir: pathlib.Path) -> bytes:
    """The library without its debug info, with a debug link to the file that now holds it."""
    build_id = debug_ids.elf_build_id(data)
    if build_id is None:
        sys.exit(f"archives: {name} has no build id to find its debug file by")
    target = debug_dir / ".build-id" / build_id[:2] / f"{build_id[2:]}.debug"
    with tempfile.TemporaryDirectory() as work:
        library = pathlib.Path(work) / pathlib.PurePosixPath(name).name
        # The debug link holds the file's name and CRC; the name is the library's own.
        debug = pathlib.Path(work) / (library.name + ".debug")
        library.write_bytes(data)
        subprocess.run(["objcopy", "--only-keep-debug", str(library), str(debug)], check=True)
        subprocess.run(["objcopy", "--strip-debug", f"--add-gnu-debuglink={debug}", str(library)],
                       check=True, cwd=work)
        target.parent.mkdir(parents=True, exist_ok=True)
        os.chmod(debug, 0o644)
        target.write_bytes(debug.read_bytes())
        return library.read_bytes()


def rewrite_wheel(wheel: pathlib.Path, debug_dir: pathlib.Path | None) -> None:
    with zipfile.ZipFile(wheel) as archive:
        infos = [i for i in archive.infolist() if not i.is_dir()]
        files = {i.filename: (archive.read(i), is_executable(i)) for i in infos}
    (record,) = [n for n in files if n.endswith(".dist-info/RECORD")]
    del files[record]
    if debug_dir is not None:
        for name, (data, executable) in list(files.items()):
            if data[:4] == b"\x7fELF" and ".so" in name:
                files[name] = (split_debug(name, data, debug_dir), executable)
    lines = [record_line(n, files[n][0]) for n in sorted(files, key=wheel_order)]
    files[record] = (("\n".join(lines + [f"{record},,"]) + "\n").encode(), False)
    write_zip(wheel, [(n, *files[n]) for n in sorted(files, key=wheel_order)])


def folder_members(root: pathlib.Path, name: str) -> list[tuple[str, bytes, bool]]:
    paths = sorted(p for p in root.rglob("*") if p.is_file())
    return [(f"{name}/{p.relative_to(root).as_posix()}", p.read_bytes(),
             bool(p.stat().st_mode & 0o111)) for p in paths]


def main(argv: list[str]) -> None:
    if len(argv) in (2, 3) and argv[0] == "wheel":
        rewrite_wheel(pathlib.Path(argv[1]), pathlib.Path(argv[2]) if len(argv) == 3 else None)
    elif len(argv) == 4 and argv[0] == "folder":
        write_zip(pathlib.Path(argv[2]), folder_members(pathlib.Path(argv[1]), argv[3]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main(sys.argv[1:])
