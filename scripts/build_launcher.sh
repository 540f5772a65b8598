#!/usr/bin/env bash
# Cross-builds the Windows launcher with mingw-w64: build/launcher/orvane_launcher.exe, and the
# stand-in interpreters of its Wine tests under build/launcher/stubs/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S launcher -B build/launcher -G Ninja \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/mingw-w64-x86_64.cmake" \
  -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/launcher
