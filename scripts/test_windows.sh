#!/usr/bin/env bash
# Builds the Windows wheels and bundle (scripts/build_windows.sh, cached pieces reused) and tests
# them: the Python suite under the bundle's own interpreter (CPython 3.13) under Wine, then on
# this host the PE checks of the modules, each wheel's smoke test in its own interpreter and the
# application end to end through the launcher under Wine.
# Exits non-zero when either part fails.
#   bash scripts/test_windows.sh
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
source scripts/venv.sh
bash scripts/build_windows.sh

# pytest and its pure-Python dependencies for the bundle's interpreter, on a path of their own
# (never inside the bundle).
cache=$repo/build/windows-cache
test_path=$repo/build/windows-test-path
pins=$repo/scripts/windows/pins/test-path.txt
source scripts/windows/downloads.sh
pip_download "$cache/downloads/test-path" $(windows_wheels 3.13) -r "$pins"
if ! cmp -s "$pins" "$test_path/.pins"; then
  rm -rf "$test_path" && mkdir -p "$test_path"
  for wheel in "$cache"/downloads/test-path/*.whl; do
    python3 scripts/windows/unpack.py wheel "$wheel" "$test_path"
  done
  cp "$pins" "$test_path/.pins"
fi

# A Wine prefix of our own for the suite, its server kept up for the run and ended after it.
wine_root=$(mktemp -d /tmp/lumora-wine-suite.XXXXXX)
export WINEPREFIX=$wine_root/prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" \
  LANG=C.UTF-8 LC_ALL=C.UTF-8
mkdir -p "$WINEPREFIX"
cleanup() {
  wineserver -k >/dev/null 2>&1 || true
  rm -rf "$wine_root"
}
trap cleanup EXIT
# wineboot returns while the prefix's first start-up still runs; wineserver -w waits for all of
# it (the server ends with its last process) before the session's persistent server starts.
timeout 300 wine wineboot -i >"$wine_root/wineboot.log" 2>&1 </dev/null
timeout 300 wineserver -w
wineserver -p >"$wine_root/wineserver.log" 2>&1
windows_path() { winepath -w "$1" 2>/dev/null; }

# The interpreter's output goes through a pipe: Wine 8.0 hands a regular file over as a handle
# on which the Python runtime cannot set up its standard streams. -B: the tree is shared with the
# host interpreter, which keeps its own byte-code there.
echo "test_windows: the Python suite under the bundle's interpreter (Wine)"
suite_status=0
LUMORA_NATIVE_BUILD=$(windows_path "$repo/build/windows-modules/cp313") \
timeout 900 wine "$repo/dist/windows/bundle/orvane/orvane.exe" -B scripts/windows/run_suite.py \
  "$(windows_path "$test_path")" -p no:cacheprovider -ra \
  --ignore=tests/launcher --ignore=tests/windows tests </dev/null 2>&1 | cat || suite_status=$?  # pipefail: wine's status

echo "test_windows: PE checks and the application end to end (host, Wine)"
host_status=0
LUMORA_WINDOWS_TESTS=1 python3 -m pytest -p no:cacheprovider -ra tests/windows || host_status=$?

if [ "$suite_status" -ne 0 ] || [ "$host_status" -ne 0 ]; then
  echo "test_windows: FAILED (suite under Wine: $suite_status, host checks: $host_status)" >&2
  exit 1
fi
