"""Runs pytest inside the bundle's interpreter (under Wine):

    orvane.exe run_suite.py TEST_PATH [pytest arguments]

The test tools come from TEST_PATH, put in front of the module search path here because the
bundle's ._pth file makes the interpreter ignore PYTHONPATH. A small plug-in marks the tests
that cannot run, or are known to fail, under this interpreter, each with its reason.
"""
import sys

# Tests that cannot run under this interpreter: skipped, with the reason.
SKIPPED = {}
# Known failures of the Windows build itself, reported as xfail(strict=False).
EXPECTED_FAILURES = {}


class WindowsMarks:
    @staticmethod
    def pytest_collection_modifyitems(items):
        import pytest

        for item in items:
            base = item.nodeid.split("[", 1)[0]
            if base in SKIPPED:
                item.add_marker(pytest.mark.skip(reason=SKIPPED[base]))
            if base in EXPECTED_FAILURES:
                item.add_marker(pytest.mark.xfail(reason=EXPECTED_FAILURES[base], strict=False))


def without_wmi() -> None:
    """platform asks WMI for the Windows version (3.12 and later); under Wine 8.0 a query on a
    fully started prefix aborts the process in propsys.VariantToString, which Wine lacks. A
    failing query is what platform expects where WMI is missing: it then asks the version API.
    Test tools (hypothesis) call platform.system() at import."""
    import platform

    def no_query(*args, **kwargs):
        raise OSError("WMI is not used under Wine")

    if hasattr(platform, "_wmi_query"):
        platform._wmi_query = no_query


def main() -> int:
    without_wmi()
    sys.path.insert(0, sys.argv[1])
    import pytest

    return pytest.main(sys.argv[2:], plugins=[WindowsMarks()])


if __name__ == "__main__":
    sys.exit(main())
