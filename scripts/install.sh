#!/usr/bin/env bash
# Builds the extension modules against the checkout's venv (scripts/venv.sh) and installs the
# packages there.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/venv.sh
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
