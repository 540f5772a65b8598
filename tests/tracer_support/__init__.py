"""Helpers of the tracer tests: a minimal Python side that drives a CTracer, and programs
written into temporary module files so that their line numbers are known."""
