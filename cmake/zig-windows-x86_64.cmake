# Cross build for 64-bit Windows with Zig's clang (the ziglang wheel, scripts/windows/pins/
# toolchain.txt) on the Universal CRT, the C runtime of python.org's interpreter: the extension
# modules and the HDF5 library they link (scripts/build_windows.sh). The wrappers beside this
# file run $LUMORA_ZIG with the target; CMake takes one program per tool, not a command.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(LUMORA_ZIG_WRAPPERS "${CMAKE_CURRENT_LIST_DIR}/zig")
set(CMAKE_C_COMPILER "${LUMORA_ZIG_WRAPPERS}/cc")
set(CMAKE_CXX_COMPILER "${LUMORA_ZIG_WRAPPERS}/c++")
set(CMAKE_AR "${LUMORA_ZIG_WRAPPERS}/ar" CACHE FILEPATH "archiver")
set(CMAKE_RANLIB "${LUMORA_ZIG_WRAPPERS}/ranlib" CACHE FILEPATH "archive indexer")
set(CMAKE_RC_COMPILER "${LUMORA_ZIG_WRAPPERS}/rc")

# Cross-built libraries (the Windows HDF5) and the interpreter's pieces come in as
# -DCMAKE_FIND_ROOT_PATH=...; build tools such as Python run on the host.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs that a build runs on the host (HDF5's configure checks and generators) run under
# Wine; the caller's WINEPREFIX decides which prefix.
find_program(LUMORA_WINE wine)
if(LUMORA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${LUMORA_WINE}")
endif()
