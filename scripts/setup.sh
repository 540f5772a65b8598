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
      g++-mingw-w64-x86-64           # the Windows launcher (the modules use Zig, a pinned wheel)
      mingw-w64-tools                # gendef: the interpreters' import libraries (Windows build)
      osslsigncode openssl           # check the signatures of the Windows interpreters
      xz-utils                       # unpacks CPython 3.13's Debian source tarball
      dpkg-dev                       # apt-get source: headers and HDF5 sources for the Windows build
      wine wine64 xvfb               # the launcher's tests and the Windows build's tests
      x11-utils                      # xprop, xwininfo: the launcher's tests read the display
      clang-format-14 clang-tidy-14  # the style checks (scripts/check_style.sh)
      zlib1g-dev libssl-dev libffi-dev  # the free-threaded CPython built from source (pip, ctypes)
    )
    requirements=scripts/requirements-test.txt
    if [ "$job" = ci ]; then
      apt_packages+=(clang llvm libclang-rt-14-dev)  # libFuzzer and its sanitizer runtimes
      apt_packages+=(debootstrap)  # the unstable root of the 3.14/3.15 builds (scripts/linux/make_sid_root.sh)
      apt_packages+=(diffoscope)     # shows where two builds differ (scripts/check_reproducible.sh)
    fi
    ;;
  *) echo "usage: setup.sh [demo|test|ci]" >&2; exit 2 ;;
esac

# A Debian system interpreter makes venvs only with its venv module installed.
python3 -c "import ensurepip" 2>/dev/null || apt_packages+=(python3-venv)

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

# The Python packages go into the checkout's venv, made now if missing.
source scripts/venv.sh
python3 -m pip install -q --disable-pip-version-check -r "$requirements"
