#!/usr/bin/env bash
# The Python suite on a current distribution: in the Debian unstable root that
# scripts/linux/make_sid_root.sh makes (once), on its CPython 3.13, 3.14 and 3.15 and GCC, as a
# user of that distribution would build it. For each interpreter: a fresh venv in the root,
# `pip install .` from a copy of the checkout (isolated build, the root's HDF5 and compiler),
# the glue library's probe for that interpreter, then the suite without the launcher's tests
# (Windows, not Python), run by scripts/venv_suite.sh there; with the first interpreter, the
# native unit tests too.
#   bash scripts/test_sid_root.sh [pytest arguments]
# LUMORA_SID_PYTHONS="3.14 3.15" selects the interpreters (default: 3.13 3.14 3.15).
# LUMORA_PARTS="<part>;..." builds only those parts (a developer's subset; pass the matching
# pytest arguments).
# pip in the root does not trust this machine's package cache, so the Python packages come from
# a folder of wheels fetched here for that interpreter (scripts/sid_root.sh) and are installed
# with --no-index. The root itself is never written to: everything a run makes lives under
# build/sid-test/, mounted into the root in a mount namespace of the run's own. Runs as root.
set -euo pipefail
cd "$(dirname "$0")/.."
read -r -a versions <<<"${LUMORA_SID_PYTHONS:-3.13 3.14 3.15}"
sid_work=$PWD/build/sid-test
source scripts/sid_root.sh
say() { echo "test_sid_root: $*"; }

sid_root_prepare
for v in "${versions[@]}"; do
  say "CPython $v in the unstable root"
  sid_root_wheelhouse "$v" -r scripts/requirements-test.txt
  # The native unit tests do not depend on the interpreter: they run with the first one.
  full=no; [ "$v" = "${versions[0]}" ] && full=yes
  sid_root_run "$v" "$full" "$@" <<'SH'
set -euo pipefail
v=$1 full=$2; shift 2
# GCC's warnings fail the builds here, as a second compiler's findings to fix.
LUMORA_PIP_ARGS="--no-index --find-links /mnt/wheels/$v" \
LUMORA_INSTALL_ARGS="-C cmake.define.CMAKE_COMPILE_WARNING_AS_ERROR=ON" \
LUMORA_PROBE_ARGS="-DCMAKE_COMPILE_WARNING_AS_ERROR=ON" \
  bash /mnt/src/scripts/venv_suite.sh source "python$v" "/mnt/py$v" "$@"
if [ "$full" = yes ]; then
  cmake --build /mnt/py$v/tests -j "$LUMORA_BUILD_JOBS" >/mnt/py$v/tests.log 2>&1 \
    || { tail -40 /mnt/py$v/tests.log >&2; exit 1; }
  ctest --test-dir /mnt/py$v/tests --output-on-failure -j "$LUMORA_BUILD_JOBS" >/mnt/py$v/ctest.log 2>&1 \
    || { cat /mnt/py$v/ctest.log >&2; exit 1; }
  echo "test_sid_root: native unit tests (GCC): $(grep 'tests passed' /mnt/py$v/ctest.log)"
fi
SH
done
