"""The Windows server under wine: one *IDN? and one frequency command through a
loopback socket, with the stand-in D2XX library beside the program; then
*IDN? and read_stb() through VXI-11 with PyVISA-py, found through the server's
portmapper on port 111 (root, as the test machines run, or CAP_NET_BIND_SERVICE
for wine; without it the server's line says why, and the check fails).

Usage: windows_check.py WINE DIRECTORY  (DIRECTORY holds vq5320_scpi.exe and FTD2XX64.DLL)
"""

import os
import re
import socket
import subprocess
import sys

import pyvisa


def main():
    wine, directory = sys.argv[1], sys.argv[2]
    environment = dict(os.environ, VQ5320_SIM_CAPTURE="capture")
    for name in ("VQ5320_USB", "VQ5320_D2XX_LIBRARY", "VQ5320_SIM_DEVICES", "VQ5320_BUS"):
        environment.pop(name, None)
    os.makedirs(os.path.join(directory, "capture"), exist_ok=True)
    server = subprocess.Popen([wine, "./vq5320_scpi.exe", "--port", "0"], cwd=directory, env=environment,
                              stdout=subprocess.PIPE, text=True)
    try:
        line = server.stdout.readline()
        match = re.search(r"serving board (\S+) on 127\.0\.0\.1 port (\d+)", line)
        if match is None:
            sys.exit("the server did not start: %r" % line)
        with socket.create_connection(("127.0.0.1", int(match.group(2))), timeout=30) as client:
            reader = client.makefile("r", newline="\n")
            client.sendall(b"*IDN?\n")
            identity = reader.readline()
            client.sendall(b"FREQ 2.4 GHz;FREQ?\n")
            frequency = reader.readline()
        print("*IDN? -> %r\nFREQ 2.4 GHz;FREQ? -> %r" % (identity, frequency))
        if not re.fullmatch(r"Quellmar,VQ5320,QM000001,\d+\.\d+\.\d+\n", identity) or frequency != "2400000000\n":
            sys.exit("wrong answers")
        with open(os.path.join(directory, "capture", "QM000001.log")) as log:
            words = log.read().split()
        if "0x00F00000" not in words:
            sys.exit("the board did not latch the 2.4 GHz words")
        check_vxi11(server)
    finally:
        server.terminate()
        try:
            server.wait(timeout=30)
        except subprocess.TimeoutExpired:
            server.kill()
            server.wait(timeout=30)
            raise


def check_vxi11(server):
    vxi11 = server.stdout.readline()
    portmapper = server.stdout.readline()
    print(vxi11.strip() + "\n" + portmapper.strip())
    if "VXI-11 on 127.0.0.1" not in vxi11 or "portmapper on 127.0.0.1 port 111" not in portmapper:
        sys.exit("no VXI-11 channel or no portmapper on port 111")
    manager = pyvisa.ResourceManager("@py")
    try:
        instrument = manager.open_resource("TCPIP::127.0.0.1::inst0::INSTR", read_termination="\n",
                                           write_termination="\n", timeout=30000)
        identity = instrument.query("*IDN?")
        instrument.write("*SRE 32;*ESE 32;BOGUS")
        status = instrument.read_stb()
        instrument.close()
    finally:
        manager.close()
    print("INSTR *IDN? -> %r\nINSTR read_stb() after an error -> %d" % (identity, status))
    if not re.fullmatch(r"Quellmar,VQ5320,QM000001,\d+\.\d+\.\d+", identity) or status & 0x64 != 0x64:
        sys.exit("wrong answers through VXI-11")


if __name__ == "__main__":
    main()
