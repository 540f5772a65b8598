"""Compressor and decompressor for the mar345 "pack" algorithm (CCP4 packed images)."""
from typing import SupportsInt

import numpy as _np
import numpy.typing as _npt

__authors__: list[str]
__contact__: str
__license__: str
__copyright__: str
__date__: str
__test__: dict[str, str]

def compress_pck(inputArray: _npt.NDArray[_np.integer], /) -> bytes:
    """Pack a 2-D array (taken as uint16, row-major) into a version-1 pack image."""

# `raw` must be exactly `bytes`; the integers are converted with int() and must fit in 32 bits;
# `swap_needed` is read for its truth value.
def uncompress_pck(
    raw: bytes,
    dim1: SupportsInt | None = None,
    dim2: SupportsInt | None = None,
    overflowPix: SupportsInt | None = None,
    version: SupportsInt | None = None,
    normal_start: SupportsInt | None = None,
    swap_needed: object = None,
) -> _npt.NDArray[_np.uint32]:
    """Unpack a mar345 image (pack versions 1 and 2, overflow pixels restored)."""
