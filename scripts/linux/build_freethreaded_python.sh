#!/usr/bin/env bash
# Builds a free-threaded CPython (configured --disable-gil) once, from the upstream tarball in
# Debian's python3.X source package, and prints the path of its python3:
#   bash scripts/linux/build_freethreaded_python.sh [MINOR] [VARIANT]
#     MINOR     3.13 (default): the tarball pinned in scripts/windows/pins/debian-sources.txt
#     VARIANT   plain (default)        -> CACHE/3.13t       the suite, the bench, the wheel
#               tsan                   -> CACHE/3.13t-tsan  --with-thread-sanitizer, clang, -O1
# CACHE is ${LUMORA_CPYTHON_CACHE:-$HOME/.cache/lumora/cpython}. Each build lives in
# CACHE/<key>/ with <key> a hash of its inputs (the tarball's sha256, the configure flags, the
# compiler's version and this script), so a changed input builds anew beside the old one; the
# stable name (CACHE/3.13t) is a symlink to the current key's install prefix. Builds of one key
# take a lock, so two callers wait for one build instead of racing.
set -euo pipefail
repo=$(cd "$(dirname "$0")/../.." && pwd)
minor=${1:-3.13}
variant=${2:-plain}
cache=${LUMORA_CPYTHON_CACHE:-$HOME/.cache/lumora/cpython}
jobs=${LUMORA_BUILD_JOBS:-$(( $(nproc) < 4 ? $(nproc) : 4 ))}
pins=$repo/scripts/windows/pins/debian-sources.txt

pin=$(grep -E " python${minor}_[^ ]*\.orig\.tar\.[gx]z$" "$pins" || true)
[ -n "$pin" ] || { echo "no pinned python$minor tarball in $pins" >&2; exit 1; }
tarball=${pin##* }
sha=${pin%% *}

# Minimal builds: no optimisation passes (PGO, LTO), no test suite installed, pip comes from
# the bundled wheel when a venv is made. The TSan build uses clang (its runtime is linked into
# the executable, and extensions built with clang -fsanitize=thread resolve against it) at -O1,
# which keeps the reports' stacks readable and the build short.
configure_flags=(--disable-gil --with-ensurepip=no --disable-test-modules)
case "$variant" in
  plain) name=${minor}t; cc=${CC:-gcc} ;;
  tsan)
    name=${minor}t-tsan; cc=clang
    configure_flags+=(--with-thread-sanitizer)
    export CFLAGS="-O1 -g -fno-omit-frame-pointer" ;;
  *) echo "usage: build_freethreaded_python.sh [MINOR] [plain|tsan]" >&2; exit 2 ;;
esac
# This script's commands are inputs too; its comments are not.
key=$( { echo "$sha" "${configure_flags[*]}" "${CFLAGS:-}"; "$cc" --version | head -1;
         grep -v '^ *#' "$0"; } | sha256sum | cut -c1-16)
root=$cache/$key
prefix=$root/install
python=$prefix/bin/python${minor}t

mkdir -p "$cache"
exec 9>"$cache/.$key.lock"
flock 9
if [ ! -f "$prefix/.complete" ]; then
  sources=$cache/sources/python$minor
  if ! (cd "$sources" 2>/dev/null && echo "$pin" | sha256sum -c --quiet - 2>/dev/null); then
    echo "cpython $name: fetching $tarball" >&2
    rm -rf "$sources"
    bash "$repo/scripts/windows/debian_source.sh" "python$minor" "$sources" trixie >/dev/null
    (cd "$sources" && echo "$pin" | sha256sum -c --quiet -)
  fi
  echo "cpython $name: building into $root (logs there)" >&2
  rm -rf "$root/src" "$prefix"
  mkdir -p "$root/src"
  tar xf "$sources/$tarball" -C "$root/src" --strip-components=1
  cd "$root/src"
  CC=$cc ./configure --prefix="$prefix" "${configure_flags[@]}" >"$root/configure.log" 2>&1 \
    || { tail -40 "$root/configure.log" >&2; exit 1; }
  make -j"$jobs" >"$root/build.log" 2>&1 || { tail -40 "$root/build.log" >&2; exit 1; }
  # One byte-code level is enough for a test interpreter (install compiles three by default).
  make install COMPILEALL_OPTS="-j$jobs -o 0" >"$root/install.log" 2>&1 \
    || { tail -40 "$root/install.log" >&2; exit 1; }
  "$python" -c 'import sys; assert not sys._is_gil_enabled()'
  # The interpreter's own ThreadSanitizer suppressions (its known reports) stay beside it.
  mkdir -p "$prefix/share/tsan" && cp Tools/tsan/*.txt "$prefix/share/tsan/"
  cd "$root" && rm -rf "$root/src"
  touch "$prefix/.complete"
fi
ln -sfn "$prefix" "$cache/$name.new" && mv -T "$cache/$name.new" "$cache/$name"
echo "$cache/$name/bin/python${minor}t"
