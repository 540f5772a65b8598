# The Linux wheels' toolchain: Zig's clang (the ziglang wheel, scripts/windows/pins/
# toolchain.txt) for x86-64 Linux on glibc 2.28, for the modules and the HDF5 library they link
# (scripts/build_wheels.sh). The target is the build machine's kind, so CMake runs its checks'
# programs directly; only the glibc the objects link against is pinned.
set(LUMORA_ZIG_WRAPPERS "${CMAKE_CURRENT_LIST_DIR}/zig")
set(CMAKE_C_COMPILER "${LUMORA_ZIG_WRAPPERS}/linux-cc")
set(CMAKE_CXX_COMPILER "${LUMORA_ZIG_WRAPPERS}/linux-c++")
set(CMAKE_AR "${LUMORA_ZIG_WRAPPERS}/ar" CACHE FILEPATH "archiver")
set(CMAKE_RANLIB "${LUMORA_ZIG_WRAPPERS}/ranlib" CACHE FILEPATH "archive indexer")
