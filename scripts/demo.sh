#!/usr/bin/env bash
# The main job: set up (only what the demo needs), build, install, then run the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
[ -n "${LUMORA_SETUP_DONE:-}" ] || bash scripts/setup.sh demo
source scripts/venv.sh
bash scripts/install.sh
python3 examples/demo.py "$@"
