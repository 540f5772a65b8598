"""Helpers of the tracer tests: a minimal Python side that drives a CTracer (driver.py), programs
written into temporary module files so that their line numbers are known (fixtures.py), the
programs and Python-side stand-ins several suites share (programs.py, python_side.py), and a
plain per-frame collector to compare with (reference.py)."""
