"""Runs pytest inside the bundle's interpreter (under Wine): the test tools come from a separate
folder that is put in front of the module search path here, because the bundle's ._pth file
makes the interpreter ignore PYTHONPATH.

    orvane.exe run_suite.py TEST_PATH [pytest arguments]
"""
import os
import sys


def main() -> int:
    test_path = sys.argv[1]
    sys.path.insert(0, test_path)
    os.environ["LUMORA_UNDER_WINE"] = "1"
    import pytest

    return pytest.main(sys.argv[2:])


if __name__ == "__main__":
    sys.exit(main())
