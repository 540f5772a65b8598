"""Byte-offset and TY5 codecs for CBF images."""
from typing import SupportsInt

import numpy as _np
import numpy.typing as _npt

__author__: str
__contact__: str
__license__: str
__copyright__: str
__date__: str
__test__: dict[str, str]

# `stream` must be exactly `bytes`; `size` is converted with int() and must fit in 32 bits.
def dec_cbf(stream: bytes, size: SupportsInt | None = None) -> _npt.NDArray[_np.int64]:
    """Decode a byte-offset stream into int64 values (at most `size`, by default one per byte)."""

def dec_cbf32(stream: bytes, size: SupportsInt | None = None) -> _npt.NDArray[_np.int32]:
    """Decode a byte-offset stream into int32 values, wrapping in 32 bits."""

def comp_cbf32(data: _npt.NDArray[_np.integer], /) -> _npt.NDArray[_np.int8]:
    """Encode the values of `data` (flattened, converted to int32) as a byte-offset stream of
    32-bit differences; the result's raw bytes are the stream that dec_cbf32 reads."""

def comp_cbf(data: _npt.NDArray[_np.integer], /) -> _npt.NDArray[_np.int8]:
    """Encode the values of `data` (flattened, converted to int64) as a byte-offset stream;
    the result's raw bytes are the stream that dec_cbf reads."""

def dec_TY5(stream: bytes, size: SupportsInt | None = None) -> _npt.NDArray[_np.int32]:
    """Decode a TY5 stream into int32 values, printing each exception form's (lo, hi, lo | hi)."""
