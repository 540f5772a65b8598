# Sourced: Zig's C/C++ toolchain (the pinned ziglang wheel, scripts/windows/pins/toolchain.txt),
# installed once into a venv of its own, for the Windows build and the Linux wheels. Exports
# LUMORA_ZIG (the zig executable), LUMORA_ZIG_ROOT (the folder of the venv and Zig's cache) and
# Zig's cache variables.
#   source scripts/zig_toolchain.sh
# Zig builds the C runtime's start-up code, glibc's stubs and libc++ once, under random temporary
# names, and keeps them in its cache; debug information names those objects and the toolchain's
# own sources, and each binary holds a hash of it (a PDB's GUID, an ELF build id). So the
# toolchain and its cache sit outside the checkout, at a path that only the pin decides: every
# checkout on this machine links the same objects (LUMORA_TOOLCHAIN_CACHE moves it).
zig_pins=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/windows/pins/toolchain.txt
LUMORA_ZIG_ROOT=${LUMORA_TOOLCHAIN_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/lumora-native}
LUMORA_ZIG_ROOT=$LUMORA_ZIG_ROOT/zig-$(sha256sum <"$zig_pins" | cut -c1-16)
mkdir -p "$LUMORA_ZIG_ROOT"
(
  flock 9
  venv=$LUMORA_ZIG_ROOT/venv
  if [ ! -x "$venv/bin/python" ] || ! cmp -s "$zig_pins" "$venv/pins.txt"; then
    rm -rf "$venv"
    python3 -m venv "$venv"
    "$venv/bin/python" -m pip install -q --disable-pip-version-check --only-binary=:all: \
      --require-hashes -r "$zig_pins"
    cp "$zig_pins" "$venv/pins.txt"
  fi
) 9>"$LUMORA_ZIG_ROOT/.lock"
LUMORA_ZIG=$("$LUMORA_ZIG_ROOT/venv/bin/python" -c \
  'import os, ziglang; print(os.path.join(os.path.dirname(ziglang.__file__), "zig"))')
export LUMORA_ZIG LUMORA_ZIG_ROOT ZIG_GLOBAL_CACHE_DIR=$LUMORA_ZIG_ROOT/zig-cache \
  ZIG_LOCAL_CACHE_DIR=$LUMORA_ZIG_ROOT/zig-cache
