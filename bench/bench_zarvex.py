"""mar345 pack codec against zlib at level 1 on a 3450 x 3450 mar345-like image.

Targets, as ratios within one run: uncompress_pck at least 3x faster than zlib's level-1
decompression of the same 16-bit pixels, compress_pck (its temporary file included) at least
10x faster than zlib's level-1 compression, with its output byte for byte the stream the
reference files hold. The bare cost of writing a fresh output array of the decoder's size is
shown as the floor that any decoder into a new array pays.

For small images the temporary file dominates: a 100 x 100 image is packed beside the bare
round trip of its bytes through a fresh temporary file (mkstemp, append, read back, close,
unlink), which every call pays.
"""
import hashlib
import os
import pathlib
import sys
import tempfile
import zlib

import numpy as np

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE))
sys.path.insert(0, str(HERE.parent / "examples"))

from demo_zarvex import mar345_file, mar345_like  # noqa: E402
from timing import check_target, interleaved_medians, report  # noqa: E402

from lumora.ext import zarvex  # noqa: E402

# The packed bytes of the benchmark image, as the packer wrote them before its rework; any
# change of the chunk choice or the bit writer shows here.
EXPECTED_SHA256 = "2e7668184ec3c25391245c3bb6db03e7dd3a959da471365d9c2e6ae79471364c"


def main() -> int:
    image = mar345_like()
    pixels16 = np.ascontiguousarray(np.minimum(image, 65535), dtype=np.uint16)
    raw = mar345_file(image)
    deflated = zlib.compress(pixels16, 1)
    assert np.array_equal(zarvex.uncompress_pck(raw), image)
    assert zlib.decompress(deflated) == pixels16.tobytes()
    print(f"image {image.shape[1]} x {image.shape[0]}, {int((image > 65535).sum())} overflow pixels; "
          f"pack {len(raw) / 1e6:.2f} MB, zlib-1 {len(deflated) / 1e6:.2f} MB "
          f"of {pixels16.nbytes / 1e6:.2f} MB")

    def write_output_array():
        np.empty(image.shape, dtype=np.uint32).fill(1)

    medians = interleaved_medians({
        "uncompress_pck (mar345 file)": lambda: zarvex.uncompress_pck(raw),
        "zlib level 1 decompress": lambda: zlib.decompress(deflated),
        "write a new uint32 output array": write_output_array,
        "compress_pck (temporary file incl.)": lambda: zarvex.compress_pck(pixels16),
        "zlib level 1 compress": lambda: zlib.compress(pixels16, 1),
    }, repeats=21)
    decode = {k: medians[k] for k in ("uncompress_pck (mar345 file)", "zlib level 1 decompress",
                                      "write a new uint32 output array")}
    encode = {k: medians[k] for k in ("compress_pck (temporary file incl.)", "zlib level 1 compress")}
    report("decoding", decode, "zlib level 1 decompress", payload_bytes=pixels16.nbytes, items=image.size)
    report("encoding", encode, "zlib level 1 compress", payload_bytes=pixels16.nbytes, items=image.size)

    small = pixels16[:100, :100].copy()
    small_packed = zarvex.compress_pck(small)

    def file_round_trip():
        fd, fname = tempfile.mkstemp()
        with open(fname, "ab") as f:
            f.write(small_packed)
        with open(fname, "rb") as f:
            f.seek(0)
            f.read()
        os.close(fd)
        os.unlink(fname)

    per_call = interleaved_medians({
        "compress_pck 100 x 100": lambda: zarvex.compress_pck(small),
        "temporary file round trip alone": file_round_trip,
    }, repeats=301)
    report("per call, 100 x 100 image", per_call, "temporary file round trip alone", items=small.size)

    digest = hashlib.sha256(zarvex.compress_pck(pixels16)).hexdigest()
    print(f"   compress_pck output sha256 {digest[:16]}... (expected {EXPECTED_SHA256[:16]}...)")
    ok = check_target("decoding speed-up over zlib-1", decode["zlib level 1 decompress"]
                      / decode["uncompress_pck (mar345 file)"], 3.0, at_most=False)
    ok &= check_target("encoding speed-up over zlib-1", encode["zlib level 1 compress"]
                       / encode["compress_pck (temporary file incl.)"], 10.0, at_most=False)
    if digest != EXPECTED_SHA256:
        print("   compress_pck output CHANGED")
        ok = False
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
