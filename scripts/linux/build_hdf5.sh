#!/usr/bin/env bash
# Builds the HDF5 C library that the Linux wheels ship, once, from Debian's hdf5 source package:
#   bash scripts/linux/build_hdf5.sh CACHE_DIR      ->  CACHE_DIR/hdf5/install/{include,lib,share}
# A minimal serial shared C library: no tools, tests, high-level, C++ or Fortran libraries, no
# compression filters and no network drivers, so it links only the C library (libc, libm) and
# the wheel that vendors it ships no TLS or network stack. Built with the wheels' toolchain,
# Zig for glibc 2.28 (cmake/zig-linux-x86_64.cmake; LUMORA_ZIG names zig), so it needs no newer
# glibc than the wheels' tag allows; the install is remade when the toolchain or this script
# changes.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cache=${1:?usage: build_hdf5.sh CACHE_DIR}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
root="$cache/hdf5"
install="$root/install"
toolchain=$repo/cmake/zig-linux-x86_64.cmake
stamp="$("${LUMORA_ZIG:?LUMORA_ZIG names the zig executable}" version) $(cat "$toolchain" "$repo"/cmake/zig/linux-c* "$0" "$repo/cmake/LumoraReproducible.cmake" | sha256sum | cut -c1-16)"
if [ -f "$install/.complete" ] && [ "$(cat "$install/.complete")" = "$stamp" ]; then
  exit 0
fi
rm -rf "$root/build" "$root/src" "$install"
mkdir -p "$root/src"
# The source download is the one the Windows build uses.
bash "$repo/scripts/windows/debian_source.sh" hdf5 "$root/debian" >/dev/null
(cd "$root/debian" && grep -v '^#' "$repo/scripts/linux/hdf5.sha256" | sha256sum -c --quiet -)
tar xzf "$root"/debian/hdf5_*.orig.tar.gz -C "$root/src" --strip-components=1

# LumoraReproducible.cmake maps the build's paths out, keeps debug info for dist/debug/ and
# gives the library a build id; the embedded copy of the configuration summary (its date, user,
# host and compiler paths) is left out.
mkdir -p "$root/build"
cd "$root/build"
# -Wno-error=implicit-int: 1.10.8 defines H5HL_insert without its return type, which clang
# refuses from C99 on; its declaration in H5HLprivate.h says herr_t, an int, so nothing changes.
cmake "$root/src" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_C_FLAGS="-Wno-error=implicit-int" \
  -DCMAKE_INSTALL_PREFIX="$install" \
  -DCMAKE_INSTALL_LIBDIR=lib \
  -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DONLY_SHARED_LIBS=ON \
  -DBUILD_TESTING=OFF -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_EXAMPLES=OFF -DHDF5_BUILD_UTILS=OFF \
  -DHDF5_BUILD_HL_LIB=OFF -DHDF5_BUILD_CPP_LIB=OFF -DHDF5_BUILD_FORTRAN=OFF -DHDF5_BUILD_JAVA=OFF \
  -DHDF5_ENABLE_Z_LIB_SUPPORT=OFF -DHDF5_ENABLE_SZIP_SUPPORT=OFF -DHDF5_ENABLE_THREADSAFE=OFF \
  -DHDF5_ENABLE_PARALLEL=OFF -DHDF5_ENABLE_ROS3_VFD=OFF -DHDF5_ENABLE_HDFS=OFF \
  -DHDF5_NO_PACKAGES=ON \
  -DCMAKE_PROJECT_INCLUDE="$repo/cmake/LumoraReproducible.cmake" -DHDF5_ENABLE_EMBEDDED_LIBINFO=OFF \
  >"$root/configure.log" 2>&1 || { tail -40 "$root/configure.log" >&2; exit 1; }
cmake --build . -j "${LUMORA_BUILD_JOBS:-4}" >"$root/build.log" 2>&1 || { tail -40 "$root/build.log" >&2; exit 1; }
# Zig's clang emits debug information even without -g; LumoraReproducible.cmake keeps it
# (-g) and scripts/archives.py moves it into dist/debug/ once the wheel is repaired.
cmake --install . >"$root/install.log" 2>&1 || { tail -40 "$root/install.log" >&2; exit 1; }
echo "$stamp" >"$install/.complete"
