#!/usr/bin/env bash
# Downloads one Debian source package without touching the machine's apt state:
#   bash scripts/windows/debian_source.sh PACKAGE DEST_DIR [SUITE]
# A private apt configuration under DEST_DIR/.apt gets deb-src entries made at run time from
# the machine's own deb entries (/etc/apt/sources.list and its .list and deb822 .sources parts),
# so no archive address is written down anywhere in the repository. With SUITE (e.g. trixie, for
# a package that the machine's release does not carry), the entries of the machine's release
# suite are taken with that suite in its place, from the same archives.
set -euo pipefail
package=${1:?usage: debian_source.sh PACKAGE DEST_DIR [SUITE]}
dest=${2:?usage: debian_source.sh PACKAGE DEST_DIR [SUITE]}
suite=${3:-}
mkdir -p "$dest"
dest=$(cd "$dest" && pwd)
apt_root="$dest/.apt"
mkdir -p "$apt_root/lists/partial" "$apt_root/cache/archives/partial" "$apt_root/sources.list.d"

python3 - "$apt_root/sources.list.d" "$suite" <<'PY'
import glob, os, re, sys
out, suite = sys.argv[1], sys.argv[2]
release = ""
if suite:
    for line in open("/etc/os-release", encoding="utf-8"):
        if line.startswith("VERSION_CODENAME="):
            release = line.split("=", 1)[1].strip().strip('"')
    if not release:
        sys.exit("the machine's release has no code name in /etc/os-release")
one_line, stanzas = [], []
for path in ["/etc/apt/sources.list", *sorted(glob.glob("/etc/apt/sources.list.d/*.list"))]:
    if os.path.isfile(path):
        for line in open(path, encoding="utf-8", errors="replace"):
            line = line.split("#", 1)[0].strip()
            if not re.match(r"deb\s", line):
                continue
            if suite:
                # deb [options] URI SUITE COMPONENTS...
                parts = re.match(r"(deb\s+(?:\[[^\]]*\]\s+)?\S+\s+)(\S+)(.*)", line)
                if not parts or parts.group(2) != release:
                    continue
                line = parts.group(1) + suite + parts.group(3)
            one_line.append("deb-src" + line[3:])
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    text = open(path, encoding="utf-8", errors="replace").read()
    for block in re.split(r"\n\s*\n", text):
        fields = [l for l in block.splitlines() if l.strip() and not l.lstrip().startswith("#")]
        types = [l for l in fields if l.lower().startswith("types:")]
        if not types or "deb" not in types[0].split(":", 1)[1].split():
            continue
        if any(l.lower().startswith("enabled:") and l.split(":", 1)[1].strip().lower() == "no" for l in fields):
            continue
        if suite:
            suites = [l for l in fields if l.lower().startswith("suites:")]
            if not suites or release not in suites[0].split(":", 1)[1].split():
                continue
            fields = [f"Suites: {suite}" if l in suites else l for l in fields]
        stanzas.append("\n".join("Types: deb-src" if l in types else l for l in fields))
with open(os.path.join(out, "derived.list"), "w") as f:
    f.write("\n".join(one_line) + "\n")
with open(os.path.join(out, "derived.sources"), "w") as f:
    f.write("\n\n".join(stanzas) + "\n")
if not one_line and not stanzas:
    sys.exit("no deb entries in the machine's apt sources to derive deb-src entries from")
PY

apt_options=(
  -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::Etc::SourceParts=$apt_root/sources.list.d"
  -o "Dir::State::Lists=$apt_root/lists"
  -o "Dir::Cache=$apt_root/cache"
  -o "APT::Sandbox::User=root"
)
# A source that publishes no source index makes update complain; apt-get source below still
# finds the package in the others, and fails clearly if none has it.
apt-get "${apt_options[@]}" -q update >"$apt_root/update.log" 2>&1 || true
# The newest version first; an archive that lists a version it cannot serve (a security
# update, say) falls back to the next one it lists.
fetched=""
for version in "" $(apt-cache "${apt_options[@]}" showsrc "$package" 2>/dev/null \
                    | sed -n 's/^Version: //p' | sort -urV); do
  request=$package${version:+=$version}
  if (cd "$dest" && apt-get "${apt_options[@]}" -q source --download-only "$request") \
       >>"$apt_root/source.log" 2>&1; then
    fetched=$request
    break
  fi
done
if [ -z "$fetched" ]; then
  cat "$apt_root/update.log" "$apt_root/source.log" >&2
  exit 1
fi
ls "$dest"/*.dsc
