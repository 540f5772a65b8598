"""Compressor and decompressor for the mar345 "pack" algorithm (CCP4 packed images)."""
from types import ModuleType
from typing import Any, Optional, SupportsInt

import numpy as np
import numpy.typing as npt

numpy: ModuleType
os: ModuleType
tempfile: ModuleType
__authors__: list[str]
__contact__: str
__license__: str
__copyright__: str
__date__: str
__test__: dict

def compress_pck(inputArray: Any, /) -> bytes:
    """Pack a 2-D array (taken as uint16, row-major) into a version-1 pack image."""

def uncompress_pck(
    raw: bytes,
    dim1: Optional[SupportsInt] = None,
    dim2: Optional[SupportsInt] = None,
    overflowPix: Optional[SupportsInt] = None,
    version: Optional[SupportsInt] = None,
    normal_start: Optional[SupportsInt] = None,
    swap_needed: Any = None,
) -> npt.NDArray[np.uint32]:
    """Unpack a mar345 image (pack versions 1 and 2, overflow pixels restored)."""
