"""Every script in examples/ run as a user runs it, against the real server on
the simulated board, its output and files checked, so that none goes stale."""

import csv
import os
import subprocess
import sys
import tempfile
import time

import pytest

from conftest import ROOT
from server_process import instr_server, port_111_free

EXAMPLES = os.path.join(ROOT, "examples")


def run(script, *arguments):
    environment = dict(os.environ, PYTHONPATH=os.environ.get("VQ5320_PYTHON_PACKAGE", os.path.join(ROOT, "python")))
    started = time.monotonic()
    result = subprocess.run([sys.executable, os.path.join(EXAMPLES, script), *arguments], env=environment,
                            capture_output=True, text=True, timeout=120)
    assert result.returncode == 0, result.stderr
    return result.stdout.splitlines(), time.monotonic() - started


def test_first_frequency(server):
    lines, _ = run("first_frequency.py", server.resource_name())
    assert lines == [
        "Quellmar,VQ5320,QM000001," + os.environ["VQ5320_VERSION"],
        "channel 1: 2400000000.000000 Hz at -1 dBm",
        "refused: power 0.0 dBm: the steps are +5, +2, -1 and -4 dBm",
    ]
    # The board was left as the script set it.
    assert server.capture_log()[-1] == "CH1 R4 0x619160EC"


def test_sweep_to_csv(server, tmp_path):
    out = tmp_path / "sweep.csv"
    lines, _ = run("sweep_to_csv.py", str(out), server.resource_name())
    assert lines == ["logged 11 points to %s" % out]
    with open(out, newline="") as table:
        rows = list(csv.reader(table))
    assert rows[0] == ["point", "seconds", "reached_hz"]
    assert [int(row[0]) for row in rows[1:]] == list(range(11))
    assert [float(row[2]) for row in rows[1:]] == [1e9 + 1e7 * k for k in range(11)]
    seconds = [float(row[1]) for row in rows[1:]]
    assert seconds == sorted(seconds)


def test_triggered_list_from_the_list_file(server):
    lines, _ = run("triggered_list.py", os.path.join(EXAMPLES, "points.list"), server.resource_name())
    assert len(lines) == 6
    targets = [1e9, 433.92e6, 2.4e9, 5.99e9, 25e6]
    powers = [5, -1, -1, -4, 5]
    for line, target, power in zip(lines, targets, powers):
        fields = line.split()
        assert (float(fields[0]), int(fields[2])) == (target, power)
        assert target <= float(fields[5]) < target + 5e3
    assert lines[-1] == "state: idle"


def console_tool_points(path):
    """(target Hz, dwell s, power dBm) of each point as vq5320_cli list reads the file."""
    with tempfile.TemporaryDirectory() as capture:
        result = subprocess.run(
            [os.environ["VQ5320_CLI"], "list", "--card", "1", "--channel", "1", "--dwell", "10ms", "--csv", str(path)],
            env=dict(os.environ, VQ5320_USB="simulator", VQ5320_SIM_CAPTURE=capture, LC_ALL="C"),
            capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    rows = list(csv.DictReader(result.stdout.splitlines()))
    return [(float(r["target_hz"]), float(r["dwell_s"]), int(r["power_dbm"])) for r in rows]


def test_list_files_read_as_the_console_tool_reads_them(tmp_path):
    import vq5320

    tricky = tmp_path / "tricky.list"
    # A byte order mark, CR LF ends, comments, every suffix, "-" as the dwell, amplitude indices.
    tricky.write_bytes("\ufeff# from an editor on Windows\r\n1.5GHz 250us 1\r\n\r\n80.5MHz - 3  # a comment\r\n"
                       "7e8Hz 0.5ms -4DBM\r\n1.2e6k 2s +2dbm\r\n".encode("utf-8"))
    for path in (os.path.join(EXAMPLES, "points.list"), tricky):
        points = vq5320.read_list(path, dwell=0.01, power=5)
        expected = console_tool_points(path)
        assert list(zip(points.frequencies, points.dwells, points.powers)) == pytest.approx(expected)
    assert vq5320.read_list(tricky).powers == [2, -4, -4, 2]
    assert vq5320.read_list(os.path.join(EXAMPLES, "points.list")).dwells == [0.01, 0.01, 0.02, 0.005, 0.001]


@pytest.mark.parametrize("line, message", [
    ("1.5X", "is not a frequency"),
    ("1GHz 10 ms", "is no amplitude"),
    ("1GHz 10min", "is not a time"),
    ("1GHz -1s", "is not a time"),
    ("1GHz 1ms 4", "is no amplitude"),
    ("1GHz 1ms 0dBm", "is no amplitude"),
    ("1GHz 1ms 0 extra", "more than FREQ DWELL POWER"),
])
def test_a_bad_list_line_is_named(tmp_path, line, message):
    import vq5320

    path = tmp_path / "bad.list"
    path.write_text("1GHz\n" + line + "\n")
    with pytest.raises(ValueError, match="bad.list line 2: .*" + message):
        vq5320.read_list(path)


def test_pymeasure_procedure(server, tmp_path):
    out = tmp_path / "procedure.csv"
    lines, _ = run("pymeasure_procedure.py", str(out), server.resource_name())
    assert lines[-1] == "recorded 5 points to %s" % out
    with open(out) as table:
        data = [line for line in table.read().splitlines() if not line.startswith("#")]
    assert data[0] == "Target (Hz),Reached (Hz)"
    rows = [[float(v) for v in line.split(",")] for line in data[1:]]
    assert [row[0] for row in rows] == [1e9, 1.25e9, 1.5e9, 1.75e9, 2e9]
    for target, reached in rows:
        assert target <= reached < target + 5e3
    # The procedure's shutdown switched the output (bit 5 of R4) off again.
    control = [word for word in server.capture_log() if word.startswith("CH1 R4 ")]
    assert [bool(int(word.split()[2], 16) & 0x20) for word in control[-2:]] == [True, False]


@pytest.mark.parametrize("page, heading", [("README.md", "## The SCPI server"), ("docs/python.md", "## A first script")])
def test_the_pages_first_python_example_runs(request, page, heading):
    with open(os.path.join(ROOT, page)) as text:
        section = text.read().split(heading, 1)[1]
    code = section.split("```python\n", 1)[1].split("```", 1)[0]
    assert "import vq5320" in code
    if "127.0.0.1::inst0::INSTR" in code:
        # As written: VISA finds the server through the portmapper on port 111.
        if not port_111_free():
            pytest.skip("the example's INSTR resource needs port 111: root or CAP_NET_BIND_SERVICE")
        server = instr_server()
        request.addfinalizer(server.close)
    else:
        server = request.getfixturevalue("server")
        code = code.replace("127.0.0.1::5025", "127.0.0.1::%d" % server.port)
    environment = dict(os.environ, PYTHONPATH=os.environ.get("VQ5320_PYTHON_PACKAGE", os.path.join(ROOT, "python")))
    result = subprocess.run([sys.executable, "-c", code], env=environment, capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, result.stderr
    # Each print's comment says what it prints.
    expected = [line.split("# ")[1].split(",")[0] for line in code.splitlines() if line.strip().startswith("print(")]
    assert result.stdout.splitlines() == expected
