# Sourced: runs work in the Debian unstable root (scripts/linux/make_sid_root.sh) without
# writing to it. The run's files live in a folder under build/ ($sid_work), which a mount namespace
# of the run's own shows in the root at /mnt, with /proc and /dev.
#   sid_root_prepare           the root (made if missing) and a fresh copy of the checkout, /mnt/src
#   sid_root_prepare --no-copy   the root alone
#   sid_root_wheelhouse V ARGS   wheels for CPython V into /mnt/wheels/V: the `pip download`
#                              requirements ARGS, and the build requirements pyproject.toml names
#   sid_root_run V ARGS <SCRIPT  bash SCRIPT V ARGS in the root, with a plain environment
# pip in the root does not trust this machine's package cache; the wheels are fetched here, for
# the root's interpreter, and installed there with --no-index.
sid_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
# A folder of its own per caller (sid_work set before sourcing), so callers can run side by side.
sid_work=${sid_work:-$sid_repo/build/sid}

sid_root_prepare() {
  sid_root=$(bash "$sid_repo/scripts/linux/make_sid_root.sh")
  mkdir -p "$sid_work/home"
  rm -rf "$sid_work"/layer.*  # an interrupted run's
  [ "${1:-}" != --no-copy ] || return 0
  rm -rf "$sid_work/src"
  mkdir -p "$sid_work/src"
  # The checkout as a clone would have it: tracked files and new ones, no build trees.
  (cd "$sid_repo" && git ls-files -z --cached --others --exclude-standard \
     | xargs -0 -I{} sh -c 'test -e "$1" && printf "%s\0" "$1"' _ {} \
     | tar --null -T - -cf -) | tar -xf - -C "$sid_work/src"
}

sid_root_wheelhouse() {
  local v=$1; shift
  local dest=$sid_work/wheels/$v
  local python=${sid_host_python:-python3}
  mkdir -p "$dest"
  local download=("$python" -m pip download -q --disable-pip-version-check --only-binary :all:
                  --python-version "$v" -d "$dest")
  [ $# -eq 0 ] || "${download[@]}" "$@"
  # The build requirements, then the NumPy floor the package declares (the wheels' tests
  # install exactly that one): apart, since the build's range would pick its newest.
  local requirements
  while read -r -a requirements; do
    "${download[@]}" "${requirements[@]}"
  done < <("$python" - "$v" "$sid_repo/pyproject.toml" <<'PY'
import sys, tomllib
from packaging.requirements import Requirement
project = tomllib.load(open(sys.argv[2], "rb"))
env = {"python_version": sys.argv[1], "extra": ""}
def applicable(requirements):
    return [r for r in map(Requirement, requirements) if r.marker is None or r.marker.evaluate(env)]
print(" ".join(f"{r.name}{r.specifier}" for r in applicable(project["build-system"]["requires"])))
for r in applicable(project["project"]["dependencies"]):
    print(" ".join(f"{r.name}=={s.version}" for s in r.specifier if s.operator == ">="))
PY
)
}

sid_root_run() {
  local v=$1; shift
  # The root is the lower layer of an overlay of the call's own, so nothing the call does
  # (mount points, /tmp) reaches it; the namespace's mounts go when the script ends. The
  # checkout is at its own path too, so paths in build trees and caches hold on both sides.
  local layer status=0
  layer=$(mktemp -d "$sid_work/layer.XXXXXX")
  mkdir -p "$layer/upper" "$layer/work" "$layer/root"
  unshare --mount --propagation private -- bash -c '
    set -e
    lower=$1 layer=$2 work=$3 repo=$4 pyenv=$5 zig=$6; shift 6
    root=$layer/root
    mount -t overlay overlay -o "lowerdir=$lower,upperdir=$layer/upper,workdir=$layer/work" "$root"
    mount --rbind /dev "$root/dev"
    mount -t proc proc "$root/proc"
    mkdir -p "$root$repo"
    mount --bind "$work" "$root/mnt"
    mount --bind "$repo" "$root$repo"
    # pyenv'"'"'s interpreters, read-only at their own path, for those the root lacks.
    if [ -d "$pyenv" ]; then
      mkdir -p "$root$pyenv"
      mount --bind "$pyenv" "$root$pyenv"
      mount -o remount,bind,ro "$root$pyenv"
    fi
    # Zig and its cache (scripts/zig_toolchain.sh), outside the checkout, at their own path.
    if [ -n "$zig" ] && [ -d "$zig" ]; then
      mkdir -p "$root$zig"
      mount --bind "$zig" "$root$zig"
    fi
    exec chroot "$root" /usr/bin/env -i PATH=/usr/local/bin:/usr/bin:/bin HOME=/mnt/home \
      LANG=C.UTF-8 LUMORA_BUILD_JOBS="${LUMORA_BUILD_JOBS:-2}" LUMORA_PARTS="${LUMORA_PARTS:-}" \
      LUMORA_ZIG="${LUMORA_ZIG:-}" ZIG_GLOBAL_CACHE_DIR="${ZIG_GLOBAL_CACHE_DIR:-}" \
      ZIG_LOCAL_CACHE_DIR="${ZIG_LOCAL_CACHE_DIR:-}" /bin/bash -s "$@"
  ' _ "$sid_root" "$layer" "$sid_work" "$sid_repo" "$(pyenv root 2>/dev/null || echo "${PYENV_ROOT:-$HOME/.pyenv}")" \
    "${LUMORA_ZIG_ROOT:-}" "$v" "$@" || status=$?
  rm -rf "$layer"
  return $status
}
