"""Runs khprune as a user would, for every test that runs the built program.

environment: where the program runs (natively with nss_wrapper, or under
Wine) and the private network namespace; home: a fresh home laid out for one
case and what it holds afterwards; runs: one run with its input given at
once, fed answer by answer, or on a terminal; cases: the e2e case tables,
their skips and their comparison.
"""
