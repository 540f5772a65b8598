"""A build that cannot start says what to install: its error ends with one line naming the
package. Each case configures the CMake project with one prerequisite hidden."""
import os
import pathlib
import shutil
import subprocess
import sys

import pytest

ROOT = pathlib.Path(__file__).resolve().parent.parent

pytestmark = [
    pytest.mark.skipif(shutil.which("cmake") is None or shutil.which("ninja") is None,
                       reason="needs CMake and Ninja"),
    pytest.mark.skipif(os.name == "nt", reason="the messages name Debian's packages"),
    # The preloaded sanitizer runtimes would be inherited by CMake and the compilers it runs.
    pytest.mark.skipif(bool(os.environ.get("LUMORA_SANITIZED")), reason="sanitized run"),
]


def configure_error(build_dir, *arguments, environment=None):
    """The last line of the message with which configuring the project fails, and the whole
    message."""
    env = dict(os.environ, **(environment or {}))
    env.pop("LD_PRELOAD", None)
    # Ninja, as the presets and pip use: the default generator's make may not be installed.
    result = subprocess.run(["cmake", "-G", "Ninja", "-S", str(ROOT), "-B", str(build_dir), *arguments],
                            env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    assert result.returncode != 0, "configuring succeeded"
    output = result.stdout
    start = output.index("CMake Error")
    message = output[start:output.index("-- Configuring incomplete", start)]
    # The last line as printed: CMake wraps long lines of a message unless they are indented,
    # and a wrapped command is no longer one line to copy.
    lines = [line.strip() for line in message.splitlines() if line.strip()]
    return lines[-1], " ".join(lines)


@pytest.mark.parametrize("hidden, environment", [
    ("C", {"CC": "/nonexistent/cc", "CXX": "/nonexistent/c++"}),
    ("C++", {"CXX": "/nonexistent/c++"}),
])
def test_missing_compiler_names_the_package(tmp_path, hidden, environment):
    last, text = configure_error(tmp_path, environment=environment)
    assert last == "Install a C++ compiler: apt-get install g++"
    assert f"no {hidden} compiler was found" in text


def test_missing_hdf5_headers_name_the_package(tmp_path):
    last, _ = configure_error(
        tmp_path, "-DLUMORA_PARTS=h5fd", f"-DPython_EXECUTABLE={sys.executable}",
        "-DHDF5_C_COMPILER_EXECUTABLE=/nonexistent/h5cc",
        "-DCMAKE_IGNORE_PATH=/usr/include/hdf5/serial;/usr/lib/x86_64-linux-gnu/hdf5/serial",
        "-DHDF5_NO_FIND_PACKAGE_CONFIG_FILE=ON")
    assert last == "Install the HDF5 headers: apt-get install libhdf5-dev"


def test_missing_numpy_names_the_package(tmp_path):
    # A venv of its own sees none of this interpreter's packages, so NumPy is missing there,
    # as for an editable install without build isolation into a venv that lacks it.
    import venv  # not in every distribution of the interpreter (the embeddable one lacks it)

    bare = tmp_path / "bare"
    venv.create(bare, with_pip=False)
    python = bare / "bin" / "python"
    last, text = configure_error(tmp_path / "build", "-DLUMORA_PARTS=ext/_strell",
                                 f"-DPython_EXECUTABLE={python}")
    assert last == f"Install NumPy for that interpreter: {python} -m pip install numpy"
    assert "cannot import it" in text
