# Pinned downloads of the Windows build and its tests; sourced by build_windows.sh and
# test_windows.sh.
#   pip_download DEST [pip download arguments]   pip checks each file against its pinned hash
#                                                 before it looks inside
#   $(windows_wheels X.Y)                         the options that pick wheels for CPython X.Y
#                                                 on x64 Windows
pip_download() {
  local dest=$1; shift
  python3 -m pip download -q --disable-pip-version-check --no-deps --require-hashes -d "$dest" "$@"
}
windows_wheels() {
  local tag=cp${1/./}
  echo --only-binary=:all: --platform win_amd64 --python-version "$1" --implementation cp --abi "$tag"
}
