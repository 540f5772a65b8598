"""Test helpers for the pack codec: a small version-2 writer and a mar345 file builder."""
