"""The examples run as a user runs them: each script alone, in a process of its own."""
import importlib
import pathlib
import subprocess
import sys

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parent.parent / "examples"

pytestmark = pytest.mark.skipif(sys.platform == "win32", reason="the examples run on the build "
                                "machine; the bundle's test path has no Dask")


def run_example(name, *args, timeout=300):
    result = subprocess.run([sys.executable, str(EXAMPLES / name), *map(str, args)],
                            capture_output=True, text=True, timeout=timeout)
    assert result.returncode == 0, result.stdout + result.stderr
    return result.stdout


# Each example and lines its output must have: what it did, in the user's terms.
@pytest.mark.parametrize("name, expected", [
    ("cbf_file.py", ["wrote frame_0001.cbf: 1043 x 981 int32", "MD5 checked", "round trip exact"]),
    ("mar345_file.py", ["overflow pixels up to 3000000000", "round trip exact",
                        "other byte order reads back the same"]),
    ("cif_tokens.py", ["_diffrn_source.details                   b'undulator, Si(111) "
                       "monochromator'", "_array_data.data", "the header text field holds 2"]),
    ("many_frames.py", ["24 frames", "1 thread:", "threads:", "frames/s"]),
    ("many_frames_dask.py", ["12 frames", "cluster of 2 workers x 2 threads", "dask:"]),
])
def test_example_runs(name, expected):
    output = run_example(name)
    for text in expected:
        assert text in output, output


@pytest.mark.parametrize("area", ["quenta", "zarvex", "strell", "h5fd", "tracer"])
def test_demo_section_runs_alone(area):
    output = run_example(f"demo_{area}.py")
    assert output.startswith("== ") and len(output.splitlines()) >= 3, output


def test_main_demo_runs_every_section():
    assert run_example("demo.py").endswith("demo finished: all checks passed\n")


def test_examples_on_a_given_path(tmp_path):
    frame = tmp_path / "scan" / "frame_0001.cbf"
    frame.parent.mkdir()
    assert "round trip exact" in run_example("cbf_file.py", frame)
    assert frame.read_bytes().startswith(b"###CBF: VERSION")
    assert "1 frames" in run_example("many_frames.py", frame.parent, "--threads", 2)
    assert f"{frame.name}:" in run_example("cif_tokens.py", frame)


@pytest.fixture
def cbf_file(monkeypatch):
    monkeypatch.syspath_prepend(str(EXAMPLES))
    return importlib.import_module("cbf_file")


# The reader refuses a damaged file instead of decoding it.
@pytest.mark.parametrize("damage, message", [
    (lambda data, marker: data[:marker + 100] + bytes([data[marker + 100] ^ 1]) + data[marker + 101:],
     "MD5"),
    (lambda data, marker: data[:marker + 4 + 1000], "binary of 1000 bytes"),
    (lambda data, marker: data.replace(b"x-CBF_BYTE_OFFSET", b"x-CBF_PACKED"), "not byte-offset"),
    (lambda data, marker: data[:marker] + b"\0\0\0\0" + data[marker + 4:], "no binary marker"),
])
def test_cbf_reader_refuses_damage(cbf_file, tmp_path, damage, message):
    path = tmp_path / "frame.cbf"
    cbf_file.write_cbf(path, cbf_file.detector_frame(rows=60, cols=80))
    data = path.read_bytes()
    path.write_bytes(damage(data, data.index(cbf_file.BINARY_MARKER)))
    with pytest.raises(cbf_file.CbfError, match=message):
        cbf_file.read_cbf(path)


def test_cbf_reader_refuses_lf_line_ends(cbf_file, tmp_path):
    path = tmp_path / "frame.cbf"
    cbf_file.write_cbf(path, cbf_file.detector_frame(rows=60, cols=80))
    data = path.read_bytes()
    marker = data.index(cbf_file.BINARY_MARKER)
    path.write_bytes(data[:marker].replace(b"\r\n", b"\n") + data[marker:])
    with pytest.raises(cbf_file.CbfError, match="lines end in LF alone; this reader reads the "
                                                "CR LF line ends of CBF files"):
        cbf_file.read_cbf(path)


@pytest.mark.parametrize("name", ["cbf_file.py", "mar345_file.py"])
def test_examples_replace_an_existing_file_only_with_force(tmp_path, name):
    precious = tmp_path / "precious.img"
    precious.write_bytes(b"keep")
    refused = subprocess.run([sys.executable, str(EXAMPLES / name), str(precious)],
                             capture_output=True, text=True, timeout=300)
    assert refused.returncode == 2
    assert f"{precious} exists; give --force to replace it" in refused.stderr
    assert precious.read_bytes() == b"keep"
    assert "round trip exact" in run_example(name, precious, "--force")
    assert precious.stat().st_size > 4
