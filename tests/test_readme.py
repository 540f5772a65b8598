"""What the README and the pages in docs/ state that the build can check: their Python code
runs and prints what they show, the bad-input table is the generator's output, the install
commands name what pyproject.toml declares, and the scripts, files, presets and pages they name
exist."""
import json
import pathlib
import re
import subprocess
import sys
import tomllib

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent
PAGES = ["README.md"] + sorted(p.relative_to(ROOT).as_posix() for p in (ROOT / "docs").glob("*.md"))
README = (ROOT / "README.md").read_text(encoding="utf-8")
FIRST_SCREEN = 40  # lines a user sees before scrolling


def text(page):
    return (ROOT / page).read_text(encoding="utf-8")


# A ```python block, and the ```text block that shows what it prints when "It prints:" follows.
PYTHON_BLOCK = re.compile(r"```python\n(.*?)```\n(?:\nIt prints:\n\n```text\n(.*?)```\n)?", re.S)


def python_blocks(page):
    return PYTHON_BLOCK.findall(text(page))


@pytest.mark.parametrize("page", [p for p in PAGES if python_blocks(p)])
def test_python_code_runs_and_prints_what_the_page_shows(page):
    # Each block as a user would paste it, in the checkout, one interpreter per block.
    for code, shown in python_blocks(page):
        ran = subprocess.run([sys.executable, "-c", code], cwd=ROOT, capture_output=True,
                             text=True, timeout=300)
        assert ran.returncode == 0, f"{page}:\n{code}\n{ran.stderr}"
        if shown:
            assert ran.stdout == shown, f"{page}:\n{code}"


def test_the_first_screen_tells_how_to_install_and_read_a_frame():
    first = "\n".join(README.splitlines()[:FIRST_SCREEN])
    assert "bash scripts/demo.sh" in first and "bash scripts/test.sh" in first
    assert "pip install" in first
    (code, shown), *_ = python_blocks("README.md")
    assert code in first and "uncompress_pck(" in code and shown


@pytest.mark.skipif(sys.platform == "win32", reason="the table is made on Linux (one of its rows "
                    "needs a symbolic link)")
def test_bad_input_table_is_the_generators_output(tmp_path):
    made = subprocess.run([sys.executable, str(ROOT / "scripts" / "bad_input_table.py")],
                          cwd=tmp_path, capture_output=True, text=True, timeout=300, check=True)
    page = text("docs/hardening.md")
    start = page.index("| function | bad input | what the caller gets |\n")
    end = page.find("\n\n", start)
    assert page[start:end + 1 if end >= 0 else None] == made.stdout


def test_extras_the_readme_installs_are_declared():
    declared = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))
    extras = declared["project"]["optional-dependencies"]
    shown = re.findall(r'pip install "?[^"`\s]*\[(\w+)\]', README)
    assert shown and set(shown) <= set(extras)
    # The project is installed from its checkout, not from a package index by name.
    for page in PAGES:
        assert not re.search(r"pip install \"?lumora-native", text(page)), page


# Paths the pages name under these folders (placeholders, globs and outputs aside). The C++
# sources and their unit tests are left out: the pages name their rooms, and files move.
NAMED_PATH = re.compile(r"(?<![\w./-])((?:scripts|examples|bench|fuzz|cmake|docs|tests)/[\w./-]*\w)"
                        r"(?![\w<*{])")
NOT_A_FILE = re.compile(r"X\.?Y|^fuzz/findings|^tests/cpp|\.(?:cpp|hpp|h)$")


def named_paths(page):
    return {path for path in NAMED_PATH.findall(text(page)) if not NOT_A_FILE.search(path)}


@pytest.mark.parametrize("page", PAGES)
def test_the_files_a_page_names_exist(page):
    base = (ROOT / page).parent
    missing = sorted(p for p in named_paths(page) if not (ROOT / p).exists())
    assert missing == []
    for target in re.findall(r"\]\(([^)#]+)(?:#[^)]*)?\)", text(page)):
        assert (base / target).exists(), target


@pytest.mark.parametrize("page", PAGES)
def test_the_presets_a_page_names_are_declared(page):
    presets = json.loads((ROOT / "CMakePresets.json").read_text(encoding="utf-8"))
    declared = {p["name"] for p in presets["configurePresets"] if not p.get("hidden")}
    named = set(re.findall(r"preset `([\w-]+)`|--preset ([\w-]+)|\| `([\w-]+)` \| [^|]+ \| `build/",
                           text(page)))
    named = {name for group in named for name in group if name}
    assert named <= declared
    if page == "docs/building.md":  # the presets' table lists every one
        assert named == declared
