#!/usr/bin/env bash
# Builds some parts into a private tree and stages them with the Python packages, so one
# developer can test a part while others change theirs:
#   bash scripts/dev_build.sh /tmp/stage ext/quenta        then   PYTHONPATH=/tmp/stage pytest ...
set -euo pipefail
cd "$(dirname "$0")/.."
stage=${1:?usage: dev_build.sh STAGE_DIR PART...}
shift
parts=$(IFS=';'; echo "$*")
build="$stage.build"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DPython_EXECUTABLE="$(command -v python3)" \
  "-DLUMORA_PARTS=$parts" >/dev/null
cmake --build "$build"
mkdir -p "$stage"
cp -r python/. "$stage/"
cmake --install "$build" --prefix "$stage" >/dev/null
