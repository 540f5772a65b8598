"""Tokenizing a CBF file: header items, a loop, a text field and a binary image section."""
import time

import numpy as np

from images import byte_offset_reference

from lumora.ext import _strell

TITLE = "lumora.ext._strell: CIF tokenizer"

MARKER = b"--CIF-BINARY-FORMAT-SECTION--"


def cbf_text(stream: bytes, shape) -> bytes:
    rows, cols = shape
    mime = (MARKER + b"\r\nContent-Type: application/octet-stream;\r\n"
            b"     conversions=\"x-CBF_BYTE_OFFSET\"\r\n"
            b"X-Binary-Size: " + str(len(stream)).encode() + b"\r\n"
            b"X-Binary-Element-Type: \"signed 32-bit integer\"\r\n"
            b"X-Binary-Size-Fastest-Dimension: " + str(cols).encode() + b"\r\n"
            b"X-Binary-Size-Second-Dimension: " + str(rows).encode() + b"\r\n\r\n"
            b"\x0c\x1a\x04\xd5")
    return (b"###CBF: VERSION 1.5\r\n"
            b"data_demo_0001\r\n\r\n"
            b"_array_data.header_convention \"PILATUS_1.2\"\r\n"
            b"_array_data.header_contents\r\n;\r\n"
            b"# Detector: Pilatus-like demo frame\r\n"
            b"# Exposure_time 0.1 s\r\n;\r\n\r\n"
            b"loop_\r\n_array_structure_list.index\r\n_array_structure_list.dimension\r\n"
            b"1 " + str(cols).encode() + b"\r\n2 " + str(rows).encode() + b"\r\n\r\n"
            b"_array_data.data\r\n;\r\n" + mime + stream + b"\r\n" + MARKER + b"--\r\n;\r\n")


def _short(field: bytes) -> str:
    return repr(field) if len(field) <= 40 else f"{field[:32]!r}... ({len(field)} bytes)"


def run(shared: dict) -> None:
    stream = shared.get("pilatus_stream")
    shape = shared["pilatus_image"].shape if "pilatus_image" in shared else None
    if stream is None or shape is None:
        image = (np.arange(64 * 48, dtype=np.int32).reshape(48, 64) * 37) % 1000
        stream, shape = byte_offset_reference(image), image.shape
    text = cbf_text(stream, shape)
    best = float("inf")
    for _ in range(5):
        t0 = time.perf_counter()
        fields = _strell.split_tokens(text)
        best = min(best, time.perf_counter() - t0)
    print(f"   CBF text of {len(text)} bytes -> {len(fields)} fields in {best * 1e6:.1f} us "
          f"(the {len(stream)}-byte binary section is passed over, not scanned)")
    for field in fields:
        print(f"     {_short(field)}")
    assert fields[:2] == [b"data_demo_0001", b"_array_data.header_convention"]
    assert fields[3] == b"_array_data.header_contents"
    assert fields[4].startswith(b"# Detector") and fields[4].endswith(b"0.1 s")
    assert fields[5:12] == [b"loop_", b"_array_structure_list.index", b"_array_structure_list.dimension",
                            b"1", str(shape[1]).encode(), b"2", str(shape[0]).encode()]
    binary = fields[13]
    assert fields[12] == b"_array_data.data" and len(fields) == 14
    assert binary.startswith(MARKER) and binary.endswith(MARKER + b"--")
    assert stream in binary


if __name__ == "__main__":
    print(f"== {TITLE} ==")
    run({})
