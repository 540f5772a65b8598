#!/usr/bin/env bash
# Makes, once, a root of Debian's unstable suite to build and test in with the interpreters and
# the compiler of a current distribution (CPython 3.13, 3.14, 3.15 with their headers and venv
# modules, GCC, CMake, Ninja, Debian's HDF5), and prints its path:
#   bash scripts/linux/make_sid_root.sh        ->  ~/.cache/lumora/sid-root-<key>
# The archive is the one the machine's own apt sources name for its release (the same entries
# scripts/windows/debian_source.sh derives from), so no address is written down. The root lives
# outside the checkout, keyed by its inputs (the package list below), and is made when
# missing: built into a temporary folder and renamed into place whole, so an interrupted run
# leaves nothing that looks finished. The link ~/.cache/lumora/sid-root names the current one.
# Runs as root (debootstrap mounts and chroots).
set -euo pipefail
cache=${LUMORA_CACHE:-$HOME/.cache/lumora}
packages=(
  python3.13 python3.13-dev python3.13-venv
  python3.14 python3.14-dev python3.14-venv
  python3.15 python3.15-dev python3.15-venv
  g++ cmake ninja-build libhdf5-dev
  libgtest-dev   # the native unit tests and the glue library's probe (preset "tests")
)
say() { echo "make_sid_root: $*" >&2; }

# The root's inputs: the suite, the variant and the packages (bump the recipe number when the
# way the root is made changes).
recipe="recipe 1; sid; minbase; ${packages[*]}"
key=$(printf '%s' "$recipe" | sha256sum | cut -c1-16)
root=$cache/sid-root-$key
link=$cache/sid-root
mkdir -p "$cache"
# One maker at a time: steps that run side by side may both find the root missing.
exec 9>"$cache/sid-root.lock"
flock 9
if [ ! -f "$root/.complete" ]; then
  command -v debootstrap >/dev/null || { say "debootstrap is missing (scripts/setup.sh ci installs it)"; exit 1; }
  # The first deb entry of the machine's release suite: its archive carries unstable too.
  mirror=$(python3 - <<'PY'
import glob, os, re, sys
release = ""
for line in open("/etc/os-release", encoding="utf-8"):
    if line.startswith("VERSION_CODENAME="):
        release = line.split("=", 1)[1].strip().strip('"')
if not release:
    sys.exit("the machine's release has no code name in /etc/os-release")
for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]:
    if os.path.isfile(path):
        for line in open(path, encoding="utf-8", errors="replace"):
            m = re.match(r"deb\s+(?:\[[^\]]*\]\s+)?(\S+)\s+(\S+)", line.split("#", 1)[0].strip())
            if m and m.group(2) == release:
                sys.exit(print(m.group(1)))
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in re.split(r"\n\s*\n", open(path, encoding="utf-8", errors="replace").read()):
        fields = {}
        for l in block.splitlines():
            if ":" in l and not l.lstrip().startswith("#"):
                name, value = l.split(":", 1)
                fields[name.strip().lower()] = value.split()
        if ("deb" in fields.get("types", []) and release in fields.get("suites", [])
                and fields.get("enabled", ["yes"])[0].lower() != "no" and fields.get("uris")):
            sys.exit(print(fields["uris"][0]))
sys.exit(f"no deb entry for {release} in the machine's apt sources")
PY
)
  # Leftovers of an interrupted run (their mounts first).
  for old in "$cache"/sid-root-"$key".tmp.*; do
    [ -d "$old" ] || continue
    for m in $(awk -v p="$old/" 'index($2, p) == 1 {print $2}' /proc/mounts | sort -r); do umount -l "$m" || true; done
    rm -rf "$old"
  done
  tmp=$(mktemp -d "$cache/sid-root-$key.tmp.XXXXXX")
  say "debootstrap unstable into $tmp (one to two minutes)"
  start=$SECONDS
  if ! debootstrap --variant=minbase --include="$(IFS=,; echo "${packages[*]}")" \
         sid "$tmp" "$mirror" >"$tmp.log" 2>&1; then
    tail -30 "$tmp.log" >&2
    [ -f "$tmp/debootstrap/debootstrap.log" ] && tail -30 "$tmp/debootstrap/debootstrap.log" >&2
    exit 1
  fi
  # The package files are not needed once installed.
  rm -rf "$tmp"/var/cache/apt/archives/*.deb
  chroot "$tmp" dpkg-query -W -f='${Package} ${Version}\n' "${packages[@]}" >"$tmp/.packages"
  touch "$tmp/.complete"
  mv -T "$tmp" "$root"
  mv "$tmp.log" "$root.log"
  say "made $root in $((SECONDS - start)) s ($(du -sh "$root" | cut -f1))"
fi
# Replace the link in one rename, so a reader never finds it missing.
ln -sfn "$(basename "$root")" "$link.new.$$"
mv -T "$link.new.$$" "$link"
echo "$root"
