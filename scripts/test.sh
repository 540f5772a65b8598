#!/usr/bin/env bash
# Set up, build and install, then run every test: native unit tests of the cores (preset
# "tests", then preset "cores" without Python), the launcher's tests under Wine (preset
# "windows-launcher"), the Windows wheel and bundle under Wine, and the Python suite, which ends the
# run, so its summary is the last line.
# LUMORA_SETUP_DONE=1 skips the set-up (CI did it).
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${LUMORA_SETUP_DONE:-}" ] || bash scripts/setup.sh test
source scripts/venv.sh
bash scripts/install.sh

cmake --preset tests -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build --preset tests
ctest --preset tests

# The cores alone, with only a C++ compiler: proof that they never reach for the interpreter.
cmake --preset cores >/dev/null
cmake --build --preset cores
ctest --preset cores

bash scripts/build_launcher.sh

# The Windows wheel and bundle, built and tested under Wine.
bash scripts/test_windows.sh

python3 -m pytest "$@"
