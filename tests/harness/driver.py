"""The ends of a driver's main(): the check that it runs where it must, and its cases run."""

import os
import sys
import unittest


def in_sealed_wine():
    """Whether WINE and WINEPREFIX name a sealed wine; says what to do when they do not."""
    if "WINE" in os.environ and "WINEPREFIX" in os.environ:
        return True
    print("run this inside tests/wine/run-sealed.sh --exec", file=sys.stderr)
    return False


def run_cases(rest):
    """Runs the driver's unittest cases, each named as it runs, with the arguments `rest`
    that the driver's own parser left; returns the exit status."""
    result = unittest.main(argv=[sys.argv[0], "-v"] + rest, exit=False).result
    return 0 if result.wasSuccessful() else 1
