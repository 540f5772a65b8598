"""What the README states that the build can check: its bad-input table is the generator's
output, and the install commands it shows name what pyproject.toml declares."""
import pathlib
import re
import subprocess
import sys
import tomllib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
README = (ROOT / "README.md").read_text(encoding="utf-8")


@pytest.mark.skipif(sys.platform == "win32", reason="the table is made on Linux (one of its rows "
                    "needs a symbolic link)")
def test_bad_input_table_is_the_generators_output(tmp_path):
    made = subprocess.run([sys.executable, str(ROOT / "scripts" / "bad_input_table.py")],
                          cwd=tmp_path, capture_output=True, text=True, timeout=300, check=True)
    start = README.index("| function | bad input | what the caller gets |\n")
    end = README.find("\n\n", start)
    assert README[start:end + 1 if end >= 0 else None] == made.stdout


def test_extras_the_readme_installs_are_declared():
    declared = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    extras = declared["project"]["optional-dependencies"]
    shown = re.findall(r'pip install "?[^"`\s]*\[(\w+)\]', README)
    assert shown and set(shown) <= set(extras)
    # The project is installed from its checkout, not from a package index by name.
    assert not re.search(r"pip install \"?lumora-native", README)
