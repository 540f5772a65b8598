#!/usr/bin/env bash
# Cross-builds the Windows launcher with mingw-w64 (preset "windows"):
# build/windows/launcher/orvane_launcher.exe, and the stand-in interpreters of its Wine tests
# under build/windows/tests/launcher/stubs/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows >/dev/null
cmake --build --preset windows
