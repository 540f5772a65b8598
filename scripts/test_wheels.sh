#!/usr/bin/env bash
# Builds the manylinux wheels (scripts/build_wheels.sh) and runs the Python suite against each
# installed wheel, in a fresh venv per interpreter (scripts/venv_suite.sh): first beside exactly
# the lowest NumPy that the wheel declares for that interpreter, then beside the newest NumPy.
# Each wheel is tested here where pyenv has its interpreter, and in the Debian unstable root
# (scripts/sid_root.sh), a current distribution with a newer glibc, for every interpreter.
#   bash scripts/test_wheels.sh [pytest arguments]
# LUMORA_WHEEL_PYTHONS="3.11 3.13" selects the interpreters (default: 3.11 3.12 3.13 3.14 3.15).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
read -r -a versions <<<"${LUMORA_WHEEL_PYTHONS:-3.11 3.12 3.13 3.14 3.15}"
bash scripts/build_wheels.sh "${versions[@]}"
source scripts/pyenv_python.sh
sid_work=$repo/build/sid-wheel-test
source scripts/sid_root.sh
say() { echo "test_wheels: $*"; }

for v in "${versions[@]}"; do
  tag=cp${v/./}
  wheel=$(ls "$repo"/dist/lumora_native-*-"$tag"-"$tag"-manylinux*_x86_64.whl)
  python=""
  if python=$(pyenv_python "$v" 2>/dev/null); then
    say "$(basename "$wheel") here"
    bash scripts/venv_suite.sh wheel "$python" "build/wheel-test/py$v" "$wheel" "$@"
  fi
  # In the unstable root: its own interpreter, or this machine's (pyenv's, shown there at its
  # own path) for one the root lacks; the packages from a folder fetched here.
  say "$(basename "$wheel") in the unstable root"
  [ -n "${sid_root:-}" ] || sid_root_prepare --no-copy
  sid_root_wheelhouse "$v" -r scripts/requirements-test.txt
  sid_root_run "$v" "$repo" "$wheel" "${python:-}" "$@" <<'SH'
set -euo pipefail
v=$1 repo=$2 wheel=$3 python=$4; shift 4
if command -v "python$v" >/dev/null; then python=python$v; fi
[ -n "$python" ] || { echo "test_wheels: no CPython $v in the root nor in pyenv" >&2; exit 1; }
LUMORA_PIP_ARGS="--no-index --find-links /mnt/wheels/$v" \
  bash "$repo/scripts/venv_suite.sh" wheel "$python" "/mnt/py$v" "$wheel" "$@"
SH
done
