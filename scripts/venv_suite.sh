#!/usr/bin/env bash
# One interpreter's fresh venv and the Python suite in it, for the scripts that run the suite
# on several interpreters, on this machine or in the unstable root (scripts/sid_root.sh):
#   bash scripts/venv_suite.sh source PYTHON TREE [pytest arguments]
#       TREE/venv with the test requirements and the checkout installed (pip install .), the
#       glue library's probe built for it in TREE/tests, then the suite
#   bash scripts/venv_suite.sh wheel PYTHON TREE WHEEL [pytest arguments]
#       TREE/venv with the test requirements and WHEEL beside exactly the lowest NumPy it
#       declares for PYTHON, the suite, then the same beside the newest NumPy
# The suite runs from TREE, without the launcher's tests (Windows, not Python), so only the
# installed distribution can be imported. The checkout is this script's.
#   LUMORA_PIP_ARGS       options for every pip install (the root's --no-index --find-links DIR)
#   LUMORA_INSTALL_ARGS   options for `pip install .` (e.g. --no-build-isolation, -C ...)
#   LUMORA_PROBE_ARGS     options for configuring the probe's tree
#   LUMORA_PARTS          "<part>;..." builds only those parts (pass the matching pytest arguments)
set -euo pipefail
mode=${1:?usage: venv_suite.sh source|wheel PYTHON TREE [WHEEL] [pytest arguments]}
python=${2:?python}
tree=${3:?tree}
shift 3
repo=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$tree"
tree=$(cd "$tree" && pwd)
read -r -a pip_args <<<"${LUMORA_PIP_ARGS:-}"
read -r -a install_args <<<"${LUMORA_INSTALL_ARGS:-}"
read -r -a probe_args <<<"${LUMORA_PROBE_ARGS:-}"
venv_python=$tree/venv/bin/python
pip=("$venv_python" -m pip install -q --disable-pip-version-check "${pip_args[@]}")
say() { echo "venv_suite: $*"; }

rm -rf "$tree/venv" "$tree/tests" "$tree/probe"
"$python" -m venv "$tree/venv"
"${pip[@]}" -r "$repo/scripts/requirements-test.txt"

suite() {
  (cd "$tree" && LUMORA_NATIVE_BUILD=$1 "$venv_python" -m pytest -p no:cacheprovider \
    --rootdir="$repo" -c "$repo/pyproject.toml" --ignore="$repo/tests/launcher" "${@:2}" "$repo/tests")
}

case "$mode" in
  source)
    say "CPython $("$venv_python" -c 'import platform; print(platform.python_version())') ($python)"
    # The venv's scripts (ninja) come first for a build without isolation.
    (cd "$repo" && PATH="$tree/venv/bin:$PATH" "${pip[@]}" "${install_args[@]}" .)
    cmake --preset tests -S "$repo" -B "$tree/tests" -DPython_EXECUTABLE="$venv_python" \
      -DLUMORA_PARTS="${LUMORA_PARTS:-}" "${probe_args[@]}" >/dev/null
    cmake --build "$tree/tests" --target _pyglue_probe >/dev/null
    suite "$tree/tests" "$@"
    ;;
  wheel)
    wheel=${1:?usage: venv_suite.sh wheel PYTHON TREE WHEEL [pytest arguments]}
    shift
    # The lowest NumPy the wheel's own metadata admits on this interpreter.
    floor=$("$venv_python" - "$wheel" <<'PY'
import sys, zipfile
from packaging.requirements import Requirement
with zipfile.ZipFile(sys.argv[1]) as wheel:
    (name,) = [n for n in wheel.namelist() if n.endswith(".dist-info/METADATA")]
    lines = wheel.read(name).decode().splitlines()
found = [Requirement(l.split(":", 1)[1]) for l in lines if l.startswith("Requires-Dist:")]
(numpy,) = [r for r in found if r.name == "numpy" and (r.marker is None or r.marker.evaluate())]
(floor,) = [s.version for s in numpy.specifier if s.operator == ">="]
print(floor)
PY
)
    "${pip[@]}" "numpy==$floor" "$wheel"
    "$venv_python" -m pip check
    for numpy in lowest newest; do
      [ "$numpy" = lowest ] || "${pip[@]}" --upgrade numpy
      say "$(basename "$wheel") on CPython $("$venv_python" -c 'import platform; print(platform.python_version())') beside NumPy $("$venv_python" -c 'import numpy; print(numpy.__version__)') ($numpy)"
      suite "$tree/probe" "$@"
    done
    ;;
  *) echo "usage: venv_suite.sh source|wheel PYTHON TREE [WHEEL] [pytest arguments]" >&2; exit 2 ;;
esac
