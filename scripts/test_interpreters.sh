#!/usr/bin/env bash
# The Python suite on each supported interpreter, in a fresh venv per interpreter
# (scripts/venv_suite.sh), without the launcher's tests (Windows, not Python). The mode says
# what the venv gets:
#   bash scripts/test_interpreters.sh source [pytest arguments]
#       the package built from the checkout and installed (not editable), and the glue
#       library's probe built for it; under build/py<X.Y>/. Default: 3.12 and 3.13 from pyenv
#       (3.11, the main one, runs the full set in scripts/test.sh).
#   bash scripts/test_interpreters.sh wheels [pytest arguments]
#       the manylinux wheels (scripts/build_wheels.sh builds them), each first beside exactly
#       the lowest NumPy it declares for that interpreter, then beside the newest; here where
#       pyenv has the interpreter (under build/wheel-test/py<X.Y>/), and in the Debian unstable
#       root (scripts/sid_root.sh), a current distribution with a newer glibc, for every one.
#       Default: 3.11 3.12 3.13 3.14 3.15.
# LUMORA_INTERPRETERS="3.11 3.13" selects the interpreters.
# LUMORA_PARTS="<part>;..." builds only those parts in source mode (a developer's subset; pass
# the matching pytest arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
usage="usage: test_interpreters.sh source|wheels [pytest arguments]"
mode=${1:-}
case "$mode" in
  source) defaults="3.12 3.13" ;;
  wheels) defaults="3.11 3.12 3.13 3.14 3.15" ;;
  *) echo "$usage" >&2; exit 2 ;;
esac
shift
read -r -a versions <<<"${LUMORA_INTERPRETERS:-$defaults}"
source scripts/pyenv_python.sh
say() { echo "test_interpreters: $*"; }

from_source() {  # from_source X.Y [pytest arguments]
  local v=$1; shift
  LUMORA_INSTALL_ARGS=--no-build-isolation \
    bash scripts/venv_suite.sh source "$(pyenv_python "$v")" "build/py$v" "$@"
}

from_wheel() {  # from_wheel X.Y [pytest arguments]
  local v=$1; shift
  local tag=cp${v/./} wheel python=""
  wheel=$(ls "$repo"/dist/lumora_native-*-"$tag"-"$tag"-manylinux*_x86_64.whl)
  if python=$(pyenv_python "$v" 2>/dev/null); then
    say "$(basename "$wheel") here"
    bash scripts/venv_suite.sh wheel "$python" "build/wheel-test/py$v" "$wheel" "$@"
  fi
  # In the unstable root: its own interpreter, or this machine's (pyenv's, shown there at its
  # own path) for one the root lacks; the packages from a folder fetched here.
  say "$(basename "$wheel") in the unstable root"
  [ -n "${sid_root:-}" ] || sid_root_prepare --no-copy
  sid_root_wheelhouse "$v" -r scripts/requirements-test.txt
  sid_root_run "$v" "$repo" "$wheel" "$python" "$@" <<'SH'
set -euo pipefail
v=$1 repo=$2 wheel=$3 python=$4; shift 4
if command -v "python$v" >/dev/null; then python=python$v; fi
[ -n "$python" ] || { echo "test_interpreters: no CPython $v in the root nor in pyenv" >&2; exit 1; }
LUMORA_PIP_ARGS="--no-index --find-links /mnt/wheels/$v" \
  bash "$repo/scripts/venv_suite.sh" wheel "$python" "/mnt/py$v" "$wheel" "$@"
SH
}

if [ "$mode" = wheels ]; then
  bash scripts/build_wheels.sh "${versions[@]}"
  sid_work=$repo/build/sid-wheel-test
  source scripts/sid_root.sh
fi
for v in "${versions[@]}"; do
  if [ "$mode" = source ]; then from_source "$v" "$@"; else from_wheel "$v" "$@"; fi
done
