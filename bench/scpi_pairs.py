#!/usr/bin/python3
"""Write-then-query pairs a second through PyVISA-py against vq5320_scpi on the
simulated board: write("FREQ ...") then query("FREQ?"), as a lab script sets
and reads back a frequency. Each run measures the raw socket (SOCKET) and
then VXI-11 (INSTR, found through the server's portmapper on port 111, which
needs root or CAP_NET_BIND_SERVICE) on the same server.

Usage: bench/scpi_pairs.py [SERVER ...] [--seconds S] [--runs N] [--call-us T]
SERVER defaults to $VQ5320_SCPI_SERVER; several servers (a build from before
a change and one from after, say) are measured in turn, N runs each, and
shown side by side. --call-us gives every simulated USB call that cost in
microseconds (VQ5320_SIM_CALL_US; a real bridge chip takes about 125), 0 a
free board. Needs Debian's python3-pyvisa and python3-pyvisa-py (run it with
/usr/bin/python3).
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


def start_server(path, call_us):
    environment = dict(os.environ, VQ5320_USB="simulator")
    environment.pop("VQ5320_BUS", None)
    if call_us is not None:
        environment["VQ5320_SIM_CALL_US"] = call_us
    server = subprocess.Popen([path, "--port", "0"], env=environment, stdout=subprocess.PIPE, text=True)
    match = re.search(r"serving board \S+ on (\S+) port (\d+)", server.stdout.readline())
    if match is None:
        server.kill()
        server.wait(timeout=10)
        sys.exit("the server did not start")
    resources = ["TCPIP::%s::%s::SOCKET" % (match.group(1), match.group(2))]
    # Servers from before VXI-11 print nothing more; with it, the channel's
    # line, then the portmapper's when it has port 111.
    if "VXI-11 on" in server.stdout.readline() and "portmapper on" in server.stdout.readline():
        resources.append("TCPIP::%s::inst0::INSTR" % match.group(1))
    return server, resources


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


def run(path, seconds, call_us):
    """One run against a fresh server: {resource kind: pairs a second}."""
    server, resources = start_server(path, call_us)
    rates = {}
    try:
        manager = pyvisa.ResourceManager("@py")
        for resource in resources:
            instrument = manager.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)
            instrument.query("*RST;*OPC?")
            pairs, elapsed = measure(instrument, seconds)
            instrument.close()
            rates[resource.rsplit("::", 1)[1]] = pairs / elapsed
        manager.close()
    finally:
        server.terminate()
        try:
            server.wait(timeout=10)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=10)
            raise
    return rates


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("servers", nargs="*")
    parser.add_argument("--seconds", type=float, default=5.0)
    parser.add_argument("--runs", type=int, default=1)
    parser.add_argument("--call-us", help="the simulated cost of a USB call (default: VQ5320_SIM_CALL_US, or none)")
    options = parser.parse_args()
    servers = options.servers or [os.environ.get("VQ5320_SCPI_SERVER")]
    if not all(servers):
        parser.error("name the server program, or set VQ5320_SCPI_SERVER")
    cost = options.call_us if options.call_us is not None else os.environ.get("VQ5320_SIM_CALL_US", "0")
    print("write-then-query pairs a second, %g s runs, %s us a USB call" % (options.seconds, cost))
    for path in servers:
        runs = [run(path, options.seconds, options.call_us) for _ in range(options.runs)]
        for kind in ("SOCKET", "INSTR"):
            rates = [rates[kind] for rates in runs if kind in rates]
            if rates:
                print("%-40s %-6s %s" % (path, kind, ", ".join("%.1f" % rate for rate in rates)))
            else:
                print("%-40s %-6s not served (no portmapper on port 111)" % (path, kind))


if __name__ == "__main__":
    main()
