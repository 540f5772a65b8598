"""Read the header of a CBF file: split_tokens cuts the CIF text into its fields, and a few
lines of Python make data names, values and loops of them.

split_tokens drops comments, keeps quoted strings and ;-text fields as one field each, and
passes over the binary section without scanning it: the whole `_array_data.data` value is one
field that starts with the MIME boundary.

    python examples/cif_tokens.py [FILE.cbf]   (default: a frame written by cbf_file.py)
"""
import pathlib
import sys
import tempfile

import numpy as np

from cbf_file import BOUNDARY, detector_frame, write_cbf

from lumora.ext import _strell

# An experiment description as a beamline writes it next to its frames.
EXPERIMENT = b"""#\\#CIF_1.1
# Written by the beamline's control software
data_experiment_0001
_diffrn_radiation_wavelength.wavelength   0.97625
_diffrn_source.details 'undulator, Si(111) monochromator'
_diffrn.ambient_temperature 100
_diffrn_measurement.details
;
Fine-sliced rotation, 0.1 degree per frame;
shutterless.
;
loop_
_diffrn_scan_frame.frame_id
_diffrn_scan_frame.angle
frame_0001 0.0
frame_0002 0.1
frame_0003 0.2
"""


def cif_blocks(fields):
    """{block name: {data name: value}} with each loop as {data name: [values]}. Fields are
    bytes; names are decoded as ASCII, values are left as they are."""
    blocks, items, i = {}, None, 0
    while i < len(fields):
        field = fields[i]
        if field.startswith(b"data_"):
            items = blocks.setdefault(field[5:].decode("ascii"), {})
            i += 1
        elif field == b"loop_":
            names = []
            i += 1
            while i < len(fields) and fields[i].startswith(b"_"):
                names.append(fields[i].decode("ascii"))
                i += 1
            values = []
            while i < len(fields) and not fields[i].startswith((b"_", b"data_", b"loop_")):
                values.append(fields[i])
                i += 1
            for k, name in enumerate(names):
                items[name] = values[k::len(names)]
        elif field.startswith(b"_") and i + 1 < len(fields):
            items[field.decode("ascii")] = fields[i + 1]
            i += 2
        else:
            raise ValueError(f"field {field[:40]!r} stands outside any data item")
    return blocks


def check(condition: bool, what: str) -> None:
    if not condition:
        print(f"MISMATCH: {what}")
        sys.exit(1)


def main(argv) -> int:
    fields = _strell.split_tokens(EXPERIMENT)
    blocks = cif_blocks(fields)
    items = blocks["experiment_0001"]
    print(f"experiment description: {len(EXPERIMENT)} bytes -> {len(fields)} fields, "
          f"{len(items)} items in block experiment_0001")
    for name, value in items.items():
        print(f"  {name:<40} {value!r}")
    check(items["_diffrn_radiation_wavelength.wavelength"] == b"0.97625", "wavelength")
    check(items["_diffrn_source.details"] == b"undulator, Si(111) monochromator", "quoted string")
    check(items["_diffrn_measurement.details"].splitlines()[1] == b"shutterless.", "text field")
    check(items["_diffrn_scan_frame.angle"] == [b"0.0", b"0.1", b"0.2"], "loop column")

    with tempfile.TemporaryDirectory() as temp:
        if len(argv) > 1:
            path = pathlib.Path(argv[1])
        else:
            path = pathlib.Path(temp) / "frame_0001.cbf"
            write_cbf(path, detector_frame(rows=195, cols=487),
                      ["Detector: Pilatus-like example", "Exposure_time 0.1 s"])
        text = path.read_bytes()
    fields = _strell.split_tokens(text)
    blocks = cif_blocks(fields)
    print(f"{path.name}: {len(text)} bytes -> {len(fields)} fields, blocks {list(blocks)}")
    (block, items), = blocks.items()
    for name, value in items.items():
        shown = value if len(value) < 60 else value[:len(BOUNDARY)] + b"..."
        print(f"  {name:<40} {shown!r} ({len(value)} bytes)")
    binary = items["_array_data.data"]
    check(binary.startswith(BOUNDARY) and binary.endswith(BOUNDARY + b"--"),
          "the binary section is one field, boundary to boundary")
    header = items["_array_data.header_contents"].decode("ascii").splitlines()
    print(f"  the header text field holds {len(header)} lines: {header}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
