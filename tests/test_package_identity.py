"""What the installed distribution says about itself: its version on every package, its
license, and a NumPy floor that matches the NumPy its modules are built against."""
import importlib
import importlib.metadata
import pathlib
import tomllib

import pytest
from packaging.requirements import Requirement
from packaging.specifiers import SpecifierSet
from packaging.version import Version

ROOT = pathlib.Path(__file__).resolve().parent.parent
DISTRIBUTION = "lumora-native"
PYPROJECT = tomllib.loads((ROOT / "pyproject.toml").read_text(encoding="utf-8"))


@pytest.fixture
def installed():
    """The suite may run against a staged tree (the sanitized build), which has no distribution
    metadata: these checks are about an installed distribution, so they need the packages to
    be that distribution's."""
    import lumora
    try:
        files = importlib.metadata.files(DISTRIBUTION) or []
    except importlib.metadata.PackageNotFoundError:
        files = []
    here = pathlib.Path(lumora.__file__).resolve()
    if not any(pathlib.Path(f.locate()).resolve() == here for f in files):
        pytest.skip("the packages are not imported from an installed distribution")


@pytest.mark.parametrize("package", ["lumora", "kelvra", "tallyra"])
def test_every_package_carries_the_distribution_version(package, installed):
    module = importlib.import_module(package)
    assert module.__version__ == importlib.metadata.version(DISTRIBUTION)
    assert module.__version__ == PYPROJECT["project"]["version"]


def test_license_is_in_the_metadata_and_shipped(installed):
    metadata = importlib.metadata.metadata(DISTRIBUTION)
    assert metadata["License-Expression"] == "MIT"
    shipped = [f for f in importlib.metadata.files(DISTRIBUTION) if f.name == "LICENSE"]
    assert shipped, "no LICENSE file among the installed distribution's files"
    assert shipped[0].read_text(encoding="utf-8") == (ROOT / "LICENSE").read_text(encoding="utf-8")
    assert "MIT License" in shipped[0].read_text(encoding="utf-8")


def _numpy_requirements(requirements, python_version):
    environment = {"python_version": python_version}
    found = [r for r in map(Requirement, requirements)
             if r.name == "numpy" and (r.marker is None or r.marker.evaluate(environment))]
    assert len(found) == 1, f"{python_version}: expected one numpy requirement, got {found}"
    return found[0].specifier


def _lowest_bound(specifier):
    (floor,) = [Version(s.version) for s in specifier if s.operator == ">="]
    return floor


def _supported_versions():
    """The CPython 3.X versions that requires-python admits."""
    specifier = SpecifierSet(PYPROJECT["project"]["requires-python"])
    return [f"3.{minor}" for minor in range(30) if Version(f"3.{minor}") in specifier]


def test_classifiers_name_every_supported_interpreter():
    prefix = "Programming Language :: Python :: 3."
    named = [c.removeprefix("Programming Language :: Python :: ") for c in PYPROJECT["project"]["classifiers"]
             if c.startswith(prefix) and c[len(prefix):].isdigit()]
    assert named == _supported_versions()


@pytest.mark.parametrize("python_version", _supported_versions())
def test_declared_numpy_floor_is_the_numpy_the_build_takes(python_version):
    # A module built against NumPy N fails to import on a NumPy older than N, so the floor a
    # user's installer enforces must be the lowest NumPy the build may take, and the build must
    # stay below the next feature release (where the type sizes may grow).
    build = _numpy_requirements(PYPROJECT["build-system"]["requires"], python_version)
    runtime = _numpy_requirements(PYPROJECT["project"]["dependencies"], python_version)
    floor = _lowest_bound(runtime)
    assert _lowest_bound(build) == floor
    assert floor in build
    next_feature = Version(f"{floor.major}.{floor.minor + 1}.0")
    assert next_feature not in build
    assert not any(s.operator == "<" for s in runtime), "the runtime dependency needs no cap"

