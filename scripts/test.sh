#!/usr/bin/env bash
# Set up, build and install, then run every test: native unit tests of the cores, the Windows
# build's tests, the launcher's tests, and the Python suite (which ends the run, so its summary
# is the last line).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/install.sh

cmake -S tests/cpp -B build/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build build/native
ctest --test-dir build/native --output-on-failure

if [ -f scripts/build_launcher.sh ]; then
  bash scripts/build_launcher.sh
fi

# The Windows wheel and bundle, built and tested under Wine.
bash scripts/test_windows.sh

python3 -m pytest "$@"
