"""Write a CBF image file and read it back, as a detector writes and a user reads one.

A CBF file is CIF text whose `_array_data.data` text field holds a MIME-style binary section:
headers (sizes, element type, the MD5 of the binary), a blank line, the four marker bytes
0C 1A 04 D5, then the byte-offset stream that comp_cbf32 writes and dec_cbf32 reads.

    python examples/cbf_file.py [FILE] [--force]   (default: a file in a temporary directory;
                                                    an existing FILE only with --force)
"""
import base64
import hashlib
import pathlib
import sys
import tempfile

import numpy as np

from lumora.ext import quenta
from output_file import output_path

BOUNDARY = b"--CIF-BINARY-FORMAT-SECTION--"
BINARY_MARKER = b"\x0c\x1a\x04\xd5"
PADDING = 4095  # the zero bytes detectors write after the binary; readers skip them


class CbfError(ValueError):
    """The file is not a byte-offset CBF image this reader understands."""


def write_cbf(path, image: np.ndarray, header_lines=()) -> int:
    """Writes `image` (2-D, int32 values) as a CBF file; returns the size of the binary."""
    rows, cols = image.shape
    binary = quenta.comp_cbf32(image).tobytes()
    md5 = base64.b64encode(hashlib.md5(binary).digest())
    mime = b"\r\n".join([
        BOUNDARY,
        b"Content-Type: application/octet-stream;",
        b'     conversions="x-CBF_BYTE_OFFSET"',
        b"Content-Transfer-Encoding: BINARY",
        b"X-Binary-Size: %d" % len(binary),
        b"X-Binary-ID: 1",
        b'X-Binary-Element-Type: "signed 32-bit integer"',
        b"X-Binary-Element-Byte-Order: LITTLE_ENDIAN",
        b"Content-MD5: " + md5,
        b"X-Binary-Number-of-Elements: %d" % image.size,
        b"X-Binary-Size-Fastest-Dimension: %d" % cols,
        b"X-Binary-Size-Second-Dimension: %d" % rows,
        b"X-Binary-Size-Padding: %d" % PADDING,
        b"", b""])
    header = "".join(f"# {line}\r\n" for line in header_lines).encode("ascii")
    text = (b"###CBF: VERSION 1.5, lumora example\r\n\r\n"
            b"data_" + pathlib.Path(path).stem.encode("ascii") + b"\r\n\r\n"
            b'_array_data.header_convention "PILATUS_1.2"\r\n'
            b"_array_data.header_contents\r\n;\r\n" + header + b";\r\n\r\n"
            b"_array_data.data\r\n;\r\n")
    with open(path, "wb") as f:
        f.write(text + mime + BINARY_MARKER + binary + bytes(PADDING))
        f.write(b"\r\n" + BOUNDARY + b"--\r\n;\r\n\r\n")
    return len(binary)


def mime_headers(data: bytes, start: int, marker: int) -> dict:
    """The MIME headers of the binary section that begins at `start` and whose binary begins
    at `marker`, names in lower case; a line that begins with blanks continues the one before
    it. The section's lines end in CR LF, as CBF files have them."""
    line_end = data[start + len(BOUNDARY):start + len(BOUNDARY) + 2]
    if line_end[:1] == b"\n":
        raise CbfError("the binary section's lines end in LF alone; this reader reads the CR LF "
                       "line ends of CBF files")
    end = data.find(b"\r\n\r\n", start, marker)
    if end < 0:
        raise CbfError("the binary section's headers do not end before its binary")
    try:
        text = data[start:end].decode("ascii")
    except UnicodeDecodeError as error:
        raise CbfError(f"the binary section's headers are not ASCII text: {error}") from None
    headers, name = {}, None
    for line in text.split("\r\n")[1:]:
        if line[:1].isspace() and name:
            headers[name] += " " + line.strip()
        elif ":" in line:
            name, value = line.split(":", 1)
            name = name.strip().lower()
            headers[name] = value.strip()
    return headers


def read_cbf(path):
    """The header text (what comes before the binary section) and the image of a CBF file,
    checked against the section's size and MD5."""
    data = pathlib.Path(path).read_bytes()
    section = data.find(BOUNDARY)
    if section < 0:
        raise CbfError(f"{path}: no binary section")
    marker = data.find(BINARY_MARKER, section)
    if marker < 0:
        raise CbfError(f"{path}: no binary marker")
    try:
        headers = mime_headers(data, section, marker)
    except CbfError as error:
        raise CbfError(f"{path}: {error}") from None
    if "x-cbf_byte_offset" not in headers.get("content-type", "").lower():
        raise CbfError(f"{path}: not byte-offset compressed: {headers.get('content-type')}")
    if headers.get("x-binary-element-type") != '"signed 32-bit integer"':
        raise CbfError(f"{path}: element type {headers.get('x-binary-element-type')}")
    size = int(headers["x-binary-size"])
    binary = data[marker + len(BINARY_MARKER):marker + len(BINARY_MARKER) + size]
    if len(binary) != size:
        raise CbfError(f"{path}: binary of {len(binary)} bytes, the header says {size}")
    if "content-md5" in headers:
        md5 = base64.b64encode(hashlib.md5(binary).digest()).decode("ascii")
        if md5 != headers["content-md5"]:
            raise CbfError(f"{path}: MD5 {md5} of the binary, the header says "
                           f"{headers['content-md5']}")
    cols = int(headers["x-binary-size-fastest-dimension"])
    rows = int(headers["x-binary-size-second-dimension"])
    count = int(headers.get("x-binary-number-of-elements", rows * cols))
    values = quenta.dec_cbf32(binary, count)
    if values.size != rows * cols:
        raise CbfError(f"{path}: {values.size} values decoded, {rows} x {cols} expected")
    return data[:section].decode("ascii", "replace"), values.reshape(rows, cols)


def detector_frame(rows=1043, cols=981, seed=0) -> np.ndarray:
    """A Pilatus-like int32 frame: counts, a few strong spots, -1 in the module gaps."""
    rng = np.random.default_rng(seed)
    image = rng.poisson(8.0, size=(rows, cols)).astype(np.int32)
    spots = rng.integers(2, [rows - 2, cols - 2], size=(200, 2))
    image[spots[:, 0], spots[:, 1]] += rng.integers(1000, 5_000_000, size=200, dtype=np.int32)
    image[195::212, :] = -1
    image[:, 487::494] = -1
    return image


def main(argv) -> int:
    with tempfile.TemporaryDirectory() as temp:
        path = output_path(argv, "Write a CBF image file and read it back.",
                           pathlib.Path(temp) / "frame_0001.cbf")
        image = detector_frame()
        size = write_cbf(path, image, ["Detector: Pilatus-like example", "Exposure_time 0.1 s"])
        print(f"wrote {path.name}: {image.shape[0]} x {image.shape[1]} int32, "
              f"{path.stat().st_size} bytes ({size} of byte-offset binary, "
              f"{image.nbytes / size:.2f}:1)")
        header, back = read_cbf(path)
        print(f"read it back: header of {len(header)} characters, MD5 checked, "
              f"{back.shape[0]} x {back.shape[1]} {back.dtype}, max {back.max()}, "
              f"{int((back < 0).sum())} gap pixels")
        if not np.array_equal(back, image):
            print("MISMATCH: the image read back differs from the one written")
            return 1
        print("round trip exact")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
