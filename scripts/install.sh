#!/usr/bin/env bash
# Builds the extension modules against the running interpreter and installs the packages.
set -euo pipefail
cd "$(dirname "$0")/.."
python3 -m pip install -q --disable-pip-version-check --no-build-isolation .
