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
  python=$(pyenv_python "$v")
  tree=build/py$v
  echo "== CPython $("$python" -c 'import platform; print(platform.python_version())') ($python)"
  rm -rf "$tree/venv"
  "$python" -m venv "$tree/venv"
  venv_python="$PWD/$tree/venv/bin/python"
  "$venv_python" -m pip install -q --disable-pip-version-check -r scripts/requirements-test.txt
  # The venv's scripts (ninja) come first for the build.
  PATH="$PWD/$tree/venv/bin:$PATH" "$venv_python" -m pip install -q --disable-pip-version-check \
    --no-build-isolation .
  cmake --preset tests -B "$tree/tests" -DPython_EXECUTABLE="$venv_python" \
    -DLUMORA_PARTS="${LUMORA_PARTS:-}" >/dev/null
  cmake --build "$tree/tests" --target _pyglue_probe >/dev/null
  LUMORA_NATIVE_BUILD="$PWD/$tree/tests" \
    "$venv_python" -m pytest -p no:cacheprovider --ignore=tests/launcher "$@"
done
