#!/usr/bin/env bash
# The Python suite on the other supported interpreters, 3.12 and 3.13 from pyenv (3.11, the
# main one, runs the full set in scripts/test.sh). For each: a fresh venv under build/py<X.Y>/
# with the test requirements, the package built and installed into it (not editable), the
# glue library's probe built for it, then the suite without the launcher's tests (Windows, not
# Python).
#   bash scripts/test_other_pythons.sh [pytest arguments]
# LUMORA_PARTS="<part>;..." builds only those parts (a developer's subset; pass the matching
# pytest arguments).
set -euo pipefail
cd "$(dirname "$0")/.."
versions=(3.12 3.13)

source scripts/pyenv_python.sh

for v in "${versions[@]}"; do
  LUMORA_INSTALL_ARGS=--no-build-isolation bash scripts/venv_suite.sh source "$(pyenv_python "$v")" "build/py$v" "$@"
done
