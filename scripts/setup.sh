#!/usr/bin/env bash
# Installs what a fresh machine lacks for one job: Debian packages, then Python packages.
# Safe to run again.
#   bash scripts/setup.sh demo    building the modules and running the demo
#   bash scripts/setup.sh test    also the tests: GoogleTest, mingw-w64, Wine and Xvfb (default)
#   bash scripts/setup.sh ci      also clang and its runtimes for the fuzz targets
set -euo pipefail
cd "$(dirname "$0")/.."
job=${1:-test}

apt_packages=(
  cmake ninja-build g++ pkg-config
  libhdf5-dev                    # kelvra.h5fd links the HDF5 C library
)
requirements=scripts/requirements.txt
case "$job" in
  demo) ;;
  test|ci)
    apt_packages+=(
      libgtest-dev                   # unit tests of the native cores
      g++-mingw-w64-x86-64           # the Windows launcher and the Windows build of the modules
      mingw-w64-tools                # gendef: the interpreter's import library (Windows build)
      osslsigncode                   # checks the signatures of the Windows interpreter
      dpkg-dev                       # apt-get source: headers and HDF5 sources for the Windows build
      wine wine64 xvfb               # the launcher's tests and the Windows build's tests
      clang-format-14 clang-tidy-14  # the style checks (scripts/check_style.sh)
    )
    requirements=scripts/requirements-test.txt
    if [ "$job" = ci ]; then
      apt_packages+=(clang llvm libclang-rt-14-dev)  # libFuzzer and its sanitizer runtimes
    fi
    ;;
  *) echo "usage: setup.sh [demo|test|ci]" >&2; exit 2 ;;
esac

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

python3 -m pip install -q --disable-pip-version-check -r "$requirements"
