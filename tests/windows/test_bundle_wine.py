"""The application end to end under Wine: the launcher starts the bundle's interpreter, in the
console variant for a command and windowless for a script file, and the interpreter does the
application's work with all five modules (tests/windows/app_check.py) and writes its findings.
The same work smoke-tests each wheel in its own embeddable interpreter beside its NumPy."""

from __future__ import annotations

import json
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

from windows_build import BUNDLE_VERSIONS, SMOKE, SMOKE_VERSIONS, WHEEL_TAGS
from wine_harness import windows_path

HERE = Path(__file__).resolve().parent
TRACED_BODY_LINES = [1, 2, 3, 4, 5]  # every line of app_check's traced function ran
TY5_VALUES = [0, 0, 0, 257, 258, 19]  # 258 + (17 - 256)
CIF_FIELDS = ["data_scan_01", "_diffrn.id", "beam line 2", "loop_", "_frame.id", "_frame.exposure",
              "1", "0.5", "2", "0.75", "free text", "_end", "x"]


def console_command(script: Path, result: Path) -> list[str]:
    code = ("import runpy, sys; sys.argv = ['app_check', r'%s']; "
            "runpy.run_path(r'%s', run_name='__main__')" % (windows_path(result), windows_path(script)))
    return ["-c", code]


def windowless_command(script: Path, result: Path) -> list[str]:
    return [windows_path(script), windows_path(result)]


@pytest.mark.parametrize(("command", "interpreter"),
                         [(console_command, "orvane.exe"), (windowless_command, "orvanew.exe")],
                         ids=["console", "windowless"])
def test_launcher_runs_the_application(wine, bundle, tmp_path, command, interpreter):
    script = tmp_path / "app_check.py"
    shutil.copy(HERE / "app_check.py", script)
    result_file = tmp_path / "result.json"
    arguments = command(script, result_file)
    # Both commands name no "-c" but the console one's own option.
    assert ("-c" in " ".join(arguments)) == (interpreter == "orvane.exe")

    assert wine.run(bundle / "orvane_launcher.exe", *arguments, null_streams=True) == 0
    result = read_result(result_file)
    assert result["executable"].lower().endswith("\\orvane\\" + interpreter)
    assert_application_works(result, bundle / "orvane", BUNDLE_VERSIONS)


@pytest.mark.parametrize("tag", WHEEL_TAGS)
def test_wheel_works_in_its_own_interpreter(wine, tmp_path, tag):
    interpreter = SMOKE / tag
    if not (interpreter / "python.exe").is_file():
        pytest.fail(f"{interpreter} is missing: run bash scripts/build_windows.sh first")
    script = tmp_path / "app_check.py"
    shutil.copy(HERE / "app_check.py", script)
    result_file = tmp_path / "result.json"
    assert wine.run(interpreter / "python.exe", windows_path(script), windows_path(result_file),
                    null_streams=True) == 0
    assert_application_works(read_result(result_file), interpreter, SMOKE_VERSIONS[tag])


def read_result(result_file: Path) -> dict:
    assert result_file.exists(), "the interpreter wrote no result"
    result = json.loads(result_file.read_text(encoding="utf-8"))
    assert "error" not in result, result["error"]
    return result


def assert_application_works(result: dict, interpreter: Path, versions: dict) -> None:
    assert result["version"] == versions["python"] and result["numpy"] == versions["numpy"]
    site = windows_path(interpreter / "Lib" / "site-packages").lower()
    assert all(path.lower().startswith(site) for path in result["module_files"].values())
    assert result["byte_offset"]["exact"] and result["byte_offset"]["re_encoded_equal"]
    assert result["byte_offset32"]["exact"]
    assert result["ty5"] == TY5_VALUES
    assert result["mar345"]["exact"] and result["mar345"]["re_encoded_equal"]
    assert result["cif"] == CIF_FIELDS
    serial = [result["hdf5"]["ids"][n] for n in ("CORE", "FAMILY", "LOG", "MULTI", "SEC2", "STDIO")]
    assert len(set(serial)) == len(serial) and min(serial) > 0
    assert result["hdf5"]["ids"]["MPIO"] == result["hdf5"]["ids"]["MPIPOSIX"] == -1
    assert result["trace"] == {"answer": 4, "lines": TRACED_BODY_LINES}


USER_SITE_PROBE = """\
import json, site, sys
import lumora
found = {"lumora": lumora.__file__, "path": sys.path, "enable_user_site": site.ENABLE_USER_SITE,
         "usercustomize": "usercustomize" in sys.modules}
with open(sys.argv[1], "w", encoding="utf-8") as result:
    json.dump(found, result)
"""


@pytest.fixture
def user_site(wine):
    """The Wine user's own site-packages (%APPDATA%\\Python\\Python313\\site-packages) as some
    other install left it: a package named like ours, a .pth file that prints, writes a marker
    and puts the folder first, and a usercustomize that writes a marker. Removed afterwards, as
    the prefix serves the whole session."""
    users = [p for p in (Path(wine.env["WINEPREFIX"]) / "drive_c" / "users").iterdir()
             if p.name != "Public"]
    assert len(users) == 1, users
    python = users[0] / "AppData" / "Roaming" / "Python"
    major, minor, _ = BUNDLE_VERSIONS["python"]
    folder = python / f"Python{major}{minor}" / "site-packages"
    (folder / "lumora").mkdir(parents=True)
    (folder / "lumora" / "__init__.py").write_text('raise ImportError("the user\'s own lumora")\n')
    marker = folder / "loaded.txt"
    (folder / "aaa_user.pth").write_text(
        f'import sys; print("user site loaded"); open(r"{windows_path(marker)}", "a").write("pth"); '
        f'sys.path.insert(0, r"{windows_path(folder)}")\n')
    (folder / "usercustomize.py").write_text(
        f'open(r"{windows_path(marker)}", "a").write("usercustomize")\n')
    try:
        yield marker
    finally:
        shutil.rmtree(python)


def test_bundle_ignores_the_users_site_packages(wine, bundle, tmp_path, user_site):
    script = tmp_path / "probe.py"
    script.write_text(USER_SITE_PROBE)
    result_file = tmp_path / "result.json"
    assert wine.run(bundle / "orvane_launcher.exe", windows_path(script), windows_path(result_file),
                    null_streams=True) == 0
    assert not user_site.exists(), user_site.read_text()
    result = json.loads(result_file.read_text(encoding="utf-8"))
    interpreter = windows_path(bundle / "orvane").lower()
    assert result["lumora"].lower().startswith(interpreter + "\\lib\\site-packages\\")
    assert all(path.lower().startswith(interpreter) for path in result["path"]), result["path"]
    assert result["enable_user_site"] is not True and not result["usercustomize"]


def test_same_results_as_the_linux_build(wine, bundle, tmp_path):
    """The Windows modules give the same streams, tokens and constants as the Linux ones."""
    pytest.importorskip("lumora.ext.quenta", reason="the Linux build is not installed here")
    script = tmp_path / "app_check.py"
    shutil.copy(HERE / "app_check.py", script)
    subprocess.run([sys.executable, str(script), str(tmp_path / "linux.json")], check=True, timeout=120)
    assert wine.run(bundle / "orvane_launcher.exe", *windowless_command(script, tmp_path / "win.json"),
                    null_streams=True) == 0
    linux_result = json.loads((tmp_path / "linux.json").read_text(encoding="utf-8"))
    windows_result = json.loads((tmp_path / "win.json").read_text(encoding="utf-8"))
    for key in ("byte_offset", "byte_offset32", "ty5", "mar345", "cif", "trace"):
        assert windows_result[key] == linux_result[key], key
    assert windows_result["hdf5"]["flags"] == linux_result["hdf5"]["flags"]
