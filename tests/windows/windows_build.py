"""What scripts/build_windows.sh makes, as the Windows build's tests find it."""
from pathlib import Path

REPO = Path(__file__).resolve().parents[2]
DIST = REPO / "dist" / "windows"
BUNDLE = DIST / "bundle"
# Each wheel installed into its own embeddable interpreter beside its NumPy.
SMOKE = REPO / "build" / "windows-smoke"
# The wheels, one per interpreter; the bundle runs the cp313 one.
WHEEL_TAGS = ["cp311", "cp313"]
BUNDLE_TAG = "cp313"
BUNDLE_VERSIONS = {"python": [3, 13, 2], "numpy": "2.1.3"}
SMOKE_VERSIONS = {"cp311": {"python": [3, 11, 9], "numpy": "2.0.2"}, "cp313": BUNDLE_VERSIONS}
