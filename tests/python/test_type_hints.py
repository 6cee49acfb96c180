"""The package's type hints hold: mypy --strict over it finds nothing
(PyMeasure 0.9 has no hints of its own and is taken as it is)."""

import os
import subprocess
import sys

from conftest import ROOT


def test_mypy_strict_finds_nothing(tmp_path):
    result = subprocess.run(
        [sys.executable, "-m", "mypy", "--strict", "--ignore-missing-imports", "--cache-dir", str(tmp_path),
         os.path.join(ROOT, "python", "vq5320")],
        capture_output=True, text=True, timeout=240)
    assert result.returncode == 0, result.stdout + result.stderr
    assert result.stdout.startswith("Success: no issues found")
