#!/usr/bin/env bash
# The main job: set up, build, install, then run the demo.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/install.sh
python3 examples/demo.py "$@"
