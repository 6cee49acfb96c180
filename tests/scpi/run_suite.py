"""Runs one unittest module as CTest runs a suite: verbosely, in a temporary
folder of its own (TMPDIR, for the servers it starts too), ending with 1 when
a test failed, 77 when a test was skipped and none failed, else 0. unittest
alone ends with 0 after a skip, which CTest would count as a pass.

Usage: run_suite.py MODULE"""

import os
import sys
import tempfile
import unittest

SKIPPED = 77


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.splitlines()[-1])
    module = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="vq5320-%s-" % module) as folder:
        os.environ["TMPDIR"] = folder
        tempfile.tempdir = folder
        suite = unittest.defaultTestLoader.loadTestsFromName(module)
        result = unittest.TextTestRunner(verbosity=2).run(suite)
    if not result.wasSuccessful() or result.testsRun == 0:
        return 1
    if result.skipped:
        print("%s: %d of %d tests skipped" % (module, len(result.skipped), result.testsRun))
        return SKIPPED
    return 0


if __name__ == "__main__":
    sys.exit(main())
