"""
    File driver constants (H5FD*).
"""
from typing import Final

# Memory-usage types.
MEM_DEFAULT: Final[int]
MEM_SUPER: Final[int]
MEM_BTREE: Final[int]
MEM_DRAW: Final[int]
MEM_GHEAP: Final[int]
MEM_LHEAP: Final[int]
MEM_OHDR: Final[int]
MEM_NTYPES: Final[int]

# MPI transfer modes.
MPIO_INDEPENDENT: Final[int]
MPIO_COLLECTIVE: Final[int]

# Driver identifiers, as the HDF5 library returned them at import (MPIO and MPIPOSIX are -1).
CORE: Final[int]
FAMILY: Final[int]
LOG: Final[int]
MPIO: Final[int]
MPIPOSIX: Final[int]
MULTI: Final[int]
SEC2: Final[int]
STDIO: Final[int]
WINDOWS: Final[int]

# Bits of the logging driver's flag word.
LOG_LOC_READ: Final[int]
LOG_LOC_WRITE: Final[int]
LOG_LOC_SEEK: Final[int]
LOG_LOC_IO: Final[int]
LOG_FILE_READ: Final[int]
LOG_FILE_WRITE: Final[int]
LOG_FILE_IO: Final[int]
LOG_FLAVOR: Final[int]
LOG_NUM_READ: Final[int]
LOG_NUM_WRITE: Final[int]
LOG_NUM_SEEK: Final[int]
LOG_NUM_IO: Final[int]
LOG_TIME_OPEN: Final[int]
LOG_TIME_READ: Final[int]
LOG_TIME_WRITE: Final[int]
LOG_TIME_SEEK: Final[int]
LOG_TIME_CLOSE: Final[int]
LOG_TIME_IO: Final[int]
LOG_ALLOC: Final[int]
LOG_ALL: Final[int]

__test__: dict[str, str]
