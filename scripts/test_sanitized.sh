#!/usr/bin/env bash
# The native unit tests and the Python suite against cores and modules built with
# AddressSanitizer and UndefinedBehaviorSanitizer (preset "sanitize"). The modules are staged
# with the Python packages in a private tree (the installed package is left alone) and the
# sanitizer runtimes are preloaded into the interpreter.
#   bash scripts/test_sanitized.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/venv.sh
build=build/sanitize
stage=$build/stage
cmake --preset sanitize -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build --preset sanitize
ctest --preset sanitize
rm -rf "$stage" && mkdir -p "$stage" && cp -r python/. "$stage/"
cmake --install "$build" --prefix "$stage" >/dev/null

runtimes="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
# The interpreter keeps objects alive until exit on purpose, so leak reports at exit are noise;
# the leak tests in the suite measure allocations themselves.
LD_PRELOAD="$runtimes" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
PYTHONPATH="$PWD/$stage" LUMORA_NATIVE_BUILD="$PWD/$build" \
LUMORA_SANITIZED=1 PYTHONMALLOC=malloc \
  python3 -m pytest -p no:cacheprovider --ignore=tests/launcher "$@"
