#!/usr/bin/env bash
# The Python suite against modules built with AddressSanitizer and UndefinedBehaviorSanitizer.
# The modules and the frame probe are built into private trees (the installed package is left
# alone) and the sanitizer runtimes are preloaded into the interpreter.
#   bash scripts/test_sanitized.sh [pytest arguments]
set -euo pipefail
cd "$(dirname "$0")/.."
stage=build/sanitized/stage
cmake -S . -B build/sanitized/modules -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_SANITIZE=ON \
  -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build build/sanitized/modules
rm -rf "$stage" && mkdir -p "$stage" && cp -r python/. "$stage/"
cmake --install build/sanitized/modules --prefix "$stage" >/dev/null
cmake -S tests/cpp -B build/sanitized/native -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DLUMORA_SANITIZE=ON \
  -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
cmake --build build/sanitized/native --target _frame_probe

runtimes="$(g++ -print-file-name=libasan.so):$(g++ -print-file-name=libubsan.so)"
# The interpreter keeps objects alive until exit on purpose, so leak reports at exit are noise;
# the leak tests in the suite measure allocations themselves.
LD_PRELOAD="$runtimes" \
ASAN_OPTIONS=detect_leaks=0:abort_on_error=1:strict_string_checks=1 \
UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
PYTHONPATH="$PWD/$stage" LUMORA_NATIVE_BUILD="$PWD/build/sanitized/native" \
LUMORA_SANITIZED=1 PYTHONMALLOC=malloc \
  python3 -m pytest -p no:cacheprovider --ignore=tests/launcher "$@"
