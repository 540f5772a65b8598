# Pinned downloads of the Windows build and its tests; sourced by build_windows.sh and
# test_windows.sh.
#   pip_download DEST [pip download arguments]   pip checks each file against its pinned hash
#                                                 before it looks inside
#   "${windows_wheels[@]}"                        wheels for the bundle's CPython 3.11 x64
pip_download() {
  local dest=$1; shift
  python3 -m pip download -q --disable-pip-version-check --no-deps --require-hashes -d "$dest" "$@"
}
windows_wheels=(--only-binary=:all: --platform win_amd64 --python-version 3.11 --implementation cp --abi cp311)
