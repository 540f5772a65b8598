#!/usr/bin/env bash
# Cross-builds the Windows launcher with mingw-w64 (preset "windows-launcher"):
# build/windows-launcher/launcher/orvane_launcher.exe, and the stand-in interpreters of its Wine
# tests under build/windows-launcher/tests/launcher/stubs/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --preset windows-launcher >/dev/null
cmake --build --preset windows-launcher
