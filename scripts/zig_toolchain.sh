#!/usr/bin/env bash
# Installs Zig's C/C++ toolchain (the pinned ziglang wheel, scripts/windows/pins/toolchain.txt)
# into a venv of its own under build/, once, and prints the zig executable's path. The Windows
# build and the Linux wheels use it.
#   LUMORA_ZIG=$(bash scripts/zig_toolchain.sh)
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)
pins=$repo/scripts/windows/pins/toolchain.txt
toolchain=$repo/build/zig-toolchain-venv
if [ ! -x "$toolchain/bin/python" ] || ! cmp -s "$pins" "$toolchain/pins.txt"; then
  rm -rf "$toolchain"
  python3 -m venv "$toolchain"
  "$toolchain/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: \
    --require-hashes -r "$pins"
  cp "$pins" "$toolchain/pins.txt"
fi
"$toolchain/bin/python" -c 'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))'
