"""Runs one pytest file as CTest runs a suite: verbosely, in a temporary folder
of its own (TMPDIR, for the servers it starts too), ending with 1 when a test
failed or none ran, 77 when a test was skipped and none failed, else 0.
pytest alone ends with 0 after a skip, which CTest would count as a pass.

Usage: run_pytest.py FILE [PYTEST OPTION...]"""

import os
import sys
import tempfile

import pytest

SKIPPED = 77


class Outcomes:
    """Counts the tests that ran and those skipped."""

    def __init__(self):
        self.ran = 0
        self.skipped = 0

    def pytest_runtest_logreport(self, report):
        if report.skipped:
            self.skipped += 1
        elif report.when == "call":
            self.ran += 1


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__.splitlines()[-1])
    outcomes = Outcomes()
    with tempfile.TemporaryDirectory(prefix="vq5320-python-") as folder:
        os.environ["TMPDIR"] = folder
        tempfile.tempdir = folder
        code = pytest.main(["-v", "-p", "no:cacheprovider", "--basetemp", os.path.join(folder, "pytest"),
                            *sys.argv[1:]], plugins=[outcomes])
    if code != 0 or outcomes.ran + outcomes.skipped == 0:
        return 1
    if outcomes.skipped:
        print("%s: %d tests skipped, %d ran" % (sys.argv[1], outcomes.skipped, outcomes.ran))
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
