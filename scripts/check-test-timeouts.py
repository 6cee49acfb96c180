#!/usr/bin/python3
"""Checks that every test of a build tree has a time-out of at most an hour,
so that no test can hold up a run: reads what `ctest --show-only=json-v1`
lists (GoogleTest's discovered tests appear once their programs are built)
and names each test without a TIMEOUT property or with one above the limit.

Usage: scripts/check-test-timeouts.py BUILD_DIR"""

import json
import subprocess
import sys

LIMIT_SECONDS = 3600


def problems(listing):
    """One line for each test whose time-out is missing, zero or too long."""
    found = []
    for test in listing.get("tests", []):
        properties = {item["name"]: item["value"] for item in test.get("properties", [])}
        timeout = properties.get("TIMEOUT")
        if timeout is None:
            found.append("%s: no TIMEOUT" % test["name"])
        elif not 0 < float(timeout) <= LIMIT_SECONDS:
            found.append("%s: TIMEOUT %s, not above 0 and at most %d s" % (test["name"], timeout, LIMIT_SECONDS))
    return found


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__.splitlines()[-1])
    shown = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                           capture_output=True, text=True, timeout=600)
    if shown.returncode != 0:
        sys.exit("ctest --show-only failed in %s:\n%s" % (sys.argv[1], shown.stderr))
    listing = json.loads(shown.stdout)
    count = len(listing.get("tests", []))
    if count == 0:
        sys.exit("%s: no tests listed" % sys.argv[1])
    found = problems(listing)
    for line in found:
        print(line, file=sys.stderr)
    if found:
        sys.exit("%d of %d tests in %s lack a time-out of at most %d s" % (len(found), count, sys.argv[1],
                                                                            LIMIT_SECONDS))
    print("%s: all %d tests have a time-out of at most %d s" % (sys.argv[1], count, LIMIT_SECONDS))


if __name__ == "__main__":
    main()
