"""Cif parser helper functions"""
from typing import overload

__author__: str
__contact__: str
__license__: str
__copyright__: str
__date__: str
__test__: dict[str, str]

# The fields of CIF or CBF text (words, quoted strings, text fields; comments dropped, binary
# sections not scanned), stripped, as slices of the argument: bytes give bytes, bytearray
# gives bytearray.
@overload
def split_tokens(bytes_text: bytes, /) -> list[bytes]: ...
@overload
def split_tokens(bytes_text: bytearray, /) -> list[bytearray]: ...
