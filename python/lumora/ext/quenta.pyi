"""Byte-offset and TY5 codecs for CBF images."""
from typing import Any, Optional, SupportsInt

import numpy as np
import numpy.typing as npt

numpy: Any
__author__: str
__contact__: str
__license__: str
__copyright__: str
__date__: str
__test__: dict

def dec_cbf(stream: bytes, size: Optional[SupportsInt] = None) -> npt.NDArray[np.int64]:
    """Decode a byte-offset stream into int64 values (at most `size`, by default one per byte)."""

def dec_cbf32(stream: bytes, size: Optional[SupportsInt] = None) -> npt.NDArray[np.int32]:
    """Decode a byte-offset stream into int32 values, wrapping in 32 bits."""
