#!/usr/bin/python3
"""Write-then-query pairs a second through PyVISA-py against vq5320_scpi on the
simulated board: write("FREQ ...") then query("FREQ?"), as a lab script sets
and reads back a frequency.

Usage: bench/scpi_pairs.py [SERVER] [--seconds S]
SERVER defaults to $VQ5320_SCPI_SERVER. Needs Debian's python3-pyvisa and
python3-pyvisa-py (run it with /usr/bin/python3).
"""

import argparse
import os
import re
import subprocess
import sys
import time

import pyvisa

FREQUENCIES = ("1 GHz", "2 GHz")
ANSWERS = ("1000000000", "2000000000")


def start_server(path):
    environment = dict(os.environ, VQ5320_USB="simulator")
    server = subprocess.Popen([path, "--port", "0"], env=environment, stdout=subprocess.PIPE, text=True)
    match = re.search(r"serving board \S+ on (\S+) port (\d+)", server.stdout.readline())
    if match is None:
        server.kill()
        server.wait(timeout=10)
        sys.exit("the server did not start")
    return server, "TCPIP::%s::%s::SOCKET" % (match.group(1), match.group(2))


def measure(instrument, seconds):
    """Runs pairs for the given time; returns (pairs, elapsed seconds)."""
    pairs = 0
    started = time.monotonic()
    while time.monotonic() - started < seconds:
        instrument.write("FREQ " + FREQUENCIES[pairs % 2])
        answer = instrument.query("FREQ?")
        if answer != ANSWERS[pairs % 2]:
            sys.exit("wrong answer to FREQ?: %r" % answer)
        pairs += 1
    return pairs, time.monotonic() - started


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("server", nargs="?", default=os.environ.get("VQ5320_SCPI_SERVER"))
    parser.add_argument("--seconds", type=float, default=5.0)
    options = parser.parse_args()
    if not options.server:
        parser.error("name the server program, or set VQ5320_SCPI_SERVER")
    server, resource = start_server(options.server)
    try:
        manager = pyvisa.ResourceManager("@py")
        instrument = manager.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)
        instrument.query("*RST;*OPC?")
        pairs, elapsed = measure(instrument, options.seconds)
        instrument.close()
        manager.close()
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)
            raise
    print("%d write-then-query pairs in %.2f s: %.1f pairs a second" % (pairs, elapsed, pairs / elapsed))


if __name__ == "__main__":
    main()
