#!/usr/bin/env bash
# Cross-builds the HDF5 C library for 64-bit Windows from Debian's hdf5 source package with
# Zig's toolchain on the Universal CRT (LUMORA_ZIG names zig), once per toolchain pin:
#   LUMORA_ZIG=... bash scripts/windows/build_hdf5.sh CACHE_DIR
#                                                ->  CACHE_DIR/hdf5/install/{bin,include,lib}
# Only the shared C library with its serial drivers: no tools, tests, high-level or C++/Fortran
# libraries, no compression filters. Its configure checks and generators run under Wine.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
cache=${1:?usage: build_hdf5.sh CACHE_DIR}
mkdir -p "$cache"
cache=$(cd "$cache" && pwd)
root="$cache/hdf5"
install="$root/install"
: "${LUMORA_ZIG:?LUMORA_ZIG names the zig executable}"
# The library is rebuilt when the toolchain's pin, this recipe or the flags change.
stamp=$(cat "$repo/scripts/windows/pins/toolchain.txt" "$repo/scripts/windows/build_hdf5.sh" "$repo/cmake/LumoraReproducible.cmake" \
          "$repo/cmake/zig-windows-x86_64.cmake" "$repo"/cmake/zig/* | sha256sum)
if [ -f "$install/bin/libhdf5.dll" ] && [ "$stamp" = "$(cat "$install/.complete" 2>/dev/null)" ]; then
  exit 0
fi
rm -rf "$root/build" "$root/src" "$install"
mkdir -p "$root/src"
bash "$repo/scripts/windows/debian_source.sh" hdf5 "$root/debian" >/dev/null
(cd "$root/debian" && grep ' hdf5_' "$repo/scripts/windows/pins/debian-sources.txt" | sha256sum -c --quiet -)
tar xzf "$root"/debian/hdf5_*.orig.tar.gz -C "$root/src" --strip-components=1

# 1.10's H5private.h includes <sys/wait.h> whenever unistd.h exists; the mingw-w64 headers have
# the one but not the other, and the library calls nothing declared there.
# It sits in the build folder, whose path the build maps out like the sources'.
mkdir -p "$root/build/stub-include/sys"
: >"$root/build/stub-include/sys/wait.h"

# -Wno-error=implicit-int: 1.10.8 defines H5HL_insert without its return type, which clang
# refuses from C99 on; its declaration in H5HLprivate.h says herr_t, an int, so nothing changes.
# LumoraReproducible.cmake maps the build's paths out and keeps debug info for the PDB; the
# embedded copy of the configuration summary (its date, user, host and compiler paths) is left
# out.
# A Wine prefix of its own for the configure checks, removed with its server afterwards.
export WINEPREFIX
WINEPREFIX=$(mktemp -d /tmp/lumora-hdf5-wine.XXXXXX)
export WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
trap 'wineserver -k >/dev/null 2>&1 || true; rm -rf "$WINEPREFIX"' EXIT
# The configure checks find some of their inputs relative to the working directory.
cd "$root/build"
cmake "$root/src" -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$repo/cmake/zig-windows-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release \
  -DCMAKE_INSTALL_PREFIX="$install" \
  -DCMAKE_C_FLAGS="-I$root/build/stub-include -Wno-error=implicit-int" \
  -DCMAKE_PROJECT_INCLUDE="$repo/cmake/LumoraReproducible.cmake" -DHDF5_ENABLE_EMBEDDED_LIBINFO=OFF \
  -DBUILD_SHARED_LIBS=ON -DBUILD_STATIC_LIBS=OFF -DONLY_SHARED_LIBS=ON \
  -DBUILD_TESTING=OFF -DHDF5_BUILD_TOOLS=OFF -DHDF5_BUILD_EXAMPLES=OFF -DHDF5_BUILD_UTILS=OFF \
  -DHDF5_BUILD_HL_LIB=OFF -DHDF5_BUILD_CPP_LIB=OFF -DHDF5_BUILD_FORTRAN=OFF -DHDF5_BUILD_JAVA=OFF \
  -DHDF5_ENABLE_Z_LIB_SUPPORT=OFF -DHDF5_ENABLE_SZIP_SUPPORT=OFF -DHDF5_ENABLE_THREADSAFE=OFF \
  -DHDF5_ENABLE_PARALLEL=OFF -DHDF5_NO_PACKAGES=ON \
  >"$root/configure.log" 2>&1 || { tail -40 "$root/configure.log" >&2; exit 1; }
cmake --build . -j "${LUMORA_BUILD_JOBS:-4}" >"$root/build.log" 2>&1 || { tail -40 "$root/build.log" >&2; exit 1; }
cmake --install . >"$root/install.log" 2>&1 || { tail -40 "$root/install.log" >&2; exit 1; }
# The DLL's PDB goes into the symbols archive.
cp bin/libhdf5.pdb "$install/bin/"
echo "$stamp" >"$install/.complete"
