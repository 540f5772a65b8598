#!/usr/bin/env bash
# Builds the manylinux wheels (scripts/build_wheels.sh) and runs the Python suite against each
# installed wheel, in a fresh venv per interpreter: first beside exactly the lowest NumPy that
# the wheel declares for that interpreter, then beside the newest NumPy.
#   bash scripts/test_wheels.sh [pytest arguments]
# LUMORA_WHEEL_PYTHONS="3.11 3.13" selects the interpreters (default: 3.11 3.12 3.13).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
read -r -a versions <<<"${LUMORA_WHEEL_PYTHONS:-3.11 3.12 3.13}"
bash scripts/build_wheels.sh "${versions[@]}"
tools=$repo/build/wheel-tools
source scripts/pyenv_python.sh
say() { echo "test_wheels: $*"; }

# The NumPy floor pyproject.toml declares for interpreter X.Y.
numpy_floor() {
  "$tools/bin/python" - "$1" <<'PY'
import sys, tomllib
from packaging.requirements import Requirement
deps = tomllib.load(open("pyproject.toml", "rb"))["project"]["dependencies"]
env = {"python_version": sys.argv[1]}
(numpy,) = [r for r in map(Requirement, deps)
            if r.name == "numpy" and (r.marker is None or r.marker.evaluate(env))]
(floor,) = [s.version for s in numpy.specifier if s.operator == ">="]
print(floor)
PY
}

for v in "${versions[@]}"; do
  tag=cp${v/./}
  wheel=$(ls dist/lumora_native-*-"$tag"-"$tag"-manylinux*_x86_64.whl)
  tree=build/wheel-test/py$v
  floor=$(numpy_floor "$v")
  rm -rf "$tree" && mkdir -p "$tree"
  "$(pyenv_python "$v")" -m venv "$tree/venv"
  venv_python=$repo/$tree/venv/bin/python
  "$venv_python" -m pip install -q --disable-pip-version-check -r scripts/requirements-test.txt \
    "numpy==$floor" "$wheel"
  "$venv_python" -m pip check
  for numpy in lowest newest; do
    if [ "$numpy" = newest ]; then
      "$venv_python" -m pip install -q --disable-pip-version-check --upgrade numpy
    fi
    say "$(basename "$wheel") beside NumPy $("$venv_python" -c 'import numpy; print(numpy.__version__)') ($numpy)"
    # Run from outside the checkout so only the installed wheel can be imported.
    (cd "$tree" && LUMORA_NATIVE_BUILD=$repo/$tree/probe \
      "$venv_python" -m pytest -p no:cacheprovider --rootdir="$repo" -c "$repo/pyproject.toml" \
      --ignore="$repo/tests/launcher" "$@" "$repo/tests")
  done
done
