#!/usr/bin/env bash
# Builds the release artefacts twice, from two clones of this checkout's HEAD in folders of
# different names and depths, one after the other, and compares their dist/ trees file by file:
# the manylinux wheels with their debug files (scripts/build_wheels.sh), the win_amd64 wheels,
# the bundle, its zip and the symbols zip (scripts/build_windows.sh). On a difference it names
# each file and shows where it differs, from diffoscope's report (its first lines), and fails.
#   bash scripts/check_reproducible.sh
# LUMORA_CHECK_PYTHONS="3.11" picks the Linux wheels (default: 3.11 3.12 3.13), and
# LUMORA_CHECK_WINDOWS="3.13" the Windows wheels (default: 3.11 3.13; the bundle is 3.13's).
# LUMORA_CHECK_FIRST=checkout takes this checkout, a clean one (CI's fresh clone), as the first
# build: it builds here, into its own dist/ and caches, which later steps then reuse; every file
# the second clone makes is compared with its twin here.
# LUMORA_CHECK_KEEP=1 keeps the clones (their folder is printed).
# What the second clone takes from the first one's caches: the pinned downloads, the
# interpreters' headers and import libraries and the pinned venvs. Everything whose bytes are
# compared (the modules, HDF5, the launcher, the archives) is built in both, except that
# LUMORA_CHECK_WINDOWS_HDF5=reuse takes the Windows HDF5 (DLL, import library, PDB) from the
# first build too: its configure checks run under Wine, the slowest part of a build (CI does
# so to stay within its time). The Zig toolchain and its cache live outside the clones (see
# scripts/build_windows.sh).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
read -r -a pythons <<<"${LUMORA_CHECK_PYTHONS:-3.11 3.12 3.13}"
windows=${LUMORA_CHECK_WINDOWS:-3.11 3.13}
say() { echo "check_reproducible: $*"; }

work=$(mktemp -d /tmp/lumora-reproducible.XXXXXX)
if [ -n "${LUMORA_CHECK_KEEP:-}" ]; then
  trap 'say "the clones are kept in $work"' EXIT
else
  trap 'rm -rf "$work"' EXIT
fi
second=$work/second-build-folder/checkout/lumora_native
if [ "${LUMORA_CHECK_FIRST:-}" = checkout ]; then
  [ -z "$(git status --porcelain --untracked-files=no)" ] \
    || { say "LUMORA_CHECK_FIRST=checkout needs a checkout without changes"; exit 1; }
  first=$repo
  logs=$work
else
  first=$work/a/lumora
  logs=$work
  git clone -q --no-local "$repo" "$first"
fi
git clone -q --no-local "$repo" "$second"

build() {
  local clone=$1 log=$2 start=$SECONDS
  (
    cd "$clone"
    source scripts/venv.sh >/dev/null
    bash scripts/build_wheels.sh "${pythons[@]}"
    LUMORA_WINDOWS_INTERPRETERS=$windows bash scripts/build_windows.sh
  ) >"$log" 2>&1 || { tail -40 "$log" >&2; say "the build in $clone failed"; exit 1; }
  say "built in $clone ($((SECONDS - start)) s)"
}

# The pinned inputs, from the first build's caches into the second clone's.
seed() {
  local from=$1/build to=$2/build path
  for path in windows-cache/downloads windows-cache/python-embed windows-cache/python-dev \
              windows-cache/debian windows-cache/hdf5/debian linux-cache/hdf5/debian \
              windows-host-venv wheel-tools \
              $([ "${LUMORA_CHECK_WINDOWS_HDF5:-}" != reuse ] || echo windows-cache/hdf5/install); do
    [ -e "$from/$path" ] || continue
    mkdir -p "$(dirname "$to/$path")"
    cp -a "$from/$path" "$to/$path"
  done
}

say "commit $(git -C "$second" rev-parse --short HEAD), time stamps from $(git -C "$second" log -1 --format=%cI)"
build "$first" "$logs/first.log"
seed "$first" "$second"
build "$second" "$logs/second.log"

# Every file the second build made, compared with its twin; and, between two clones, every
# file the first one made too.
differences=0
list() { (cd "$1/dist" && find . -type f | sed 's#^\./##'); }
if [ "$first" = "$repo" ]; then
  files=$(list "$second" | sort)
else
  files=$( (list "$first"; list "$second") | sort -u)
fi
while IFS= read -r file; do
  if [ ! -f "$first/dist/$file" ] || [ ! -f "$second/dist/$file" ]; then
    say "DIFFERS: dist/$file is made by one build only"
    differences=$((differences + 1))
  elif ! cmp -s "$first/dist/$file" "$second/dist/$file"; then
    say "DIFFERS: dist/$file"
    timeout 600 diffoscope --no-progress --text - --max-diff-block-lines 20 \
      "$first/dist/$file" "$second/dist/$file" 2>&1 | head -n 60 || true
    differences=$((differences + 1))
  fi
done <<<"$files"
if [ "$differences" -ne 0 ]; then
  say "FAILED: $differences of the files differ"
  exit 1
fi
say "the same bytes: $(wc -l <<<"$files") files under dist/ ($(cd "$second/dist" && ls ./*.whl windows/*.whl windows/*.zip | sed 's#^\./##' | paste -sd' '))"
