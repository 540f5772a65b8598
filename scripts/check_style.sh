#!/usr/bin/env bash
# The house style (docs/development.md, "Code style"), held by tools: Debian's clang-format-14
# over every C++ file, and clang-tidy-14's naming check (.clang-tidy) over the cores, the glue,
# the glue library, the tracer and the launcher, with the compile commands of the preset "tests".
# Exits non-zero on the first finding; CI runs it.
set -euo pipefail
cd "$(dirname "$0")/.."

git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format-14 --dry-run --Werror

cmake --preset tests -DPython_EXECUTABLE="$(command -v python3)" >/dev/null
python3 - <<'PY' | xargs -0 -n 4 -P "$(nproc)" clang-tidy-14 -p build/tests --quiet
import json, pathlib, sys
root = pathlib.Path.cwd().resolve()
checked = ("ext", "pyglue", "h5fd", "tracer", "launcher")
for entry in json.loads(pathlib.Path("build/tests/compile_commands.json").read_text()):
    path = pathlib.Path(entry["file"]).resolve()
    if path.is_relative_to(root) and path.relative_to(root).parts[0] in checked:
        sys.stdout.write(f"{path}\0")
PY
echo "style: clang-format and the naming rules hold"
