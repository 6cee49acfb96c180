"""Starts vq5320_scpi as a user does, on the simulated board, on a free port."""

import os
import re
import resource
import select
import signal
import socket
import subprocess
import tempfile
import time

SERVER = os.environ["VQ5320_SCPI_SERVER"]
VERSION = os.environ.get("VQ5320_VERSION", "")
# How long a test waits for the server to start or to end before it kills it.
START_SECONDS = 60
END_SECONDS = 10


class ServerProcess:
    """One running server. Its board's latched words are in capture_log().

    Its standard error goes to a temporary file that error_output() reads, or
    where stderr says (subprocess.PIPE: process.stderr). open_files limits the
    file descriptors it may hold; environment adds variables (the simulated
    board's costs, say)."""

    def __init__(self, *arguments, devices=None, stderr=None, open_files=None, environment=None):
        # VXI-11's portmapper stays off port 111 unless a test names a port:
        # that port is one for the whole machine.
        own_portmapper = "--portmapper-port" not in arguments
        if own_portmapper:
            arguments = ("--portmapper-port", "0") + arguments
        self.capture = tempfile.TemporaryDirectory(prefix="vq5320-scpi-")
        added = environment or {}
        environment = dict(os.environ, VQ5320_USB="simulator", VQ5320_SIM_CAPTURE=self.capture.name, LC_ALL="C")
        environment.pop("VQ5320_BUS", None)
        environment.pop("VQ5320_SIM_CALL_US", None)
        # *SAV's files in a folder of the test's own, unless it names one.
        environment["XDG_DATA_HOME"] = os.path.join(self.capture.name, "data")
        environment.update(added)
        if devices is not None:
            environment["VQ5320_SIM_DEVICES"] = devices
        self.stderr = tempfile.TemporaryFile() if stderr is None else None
        limit = None if open_files is None else lambda: resource.setrlimit(resource.RLIMIT_NOFILE, (open_files,) * 2)
        self.process = subprocess.Popen(
            [SERVER, "--port", "0", *arguments],
            env=environment,
            stdout=subprocess.PIPE,
            stderr=self.stderr if stderr is None else stderr,
            text=True,
            preexec_fn=limit,
        )
        # Nothing has been read through the pipe's buffer yet: select sees
        # the server's first output.
        started = select.select([self.process.stdout], [], [], START_SECONDS)[0]
        line = self.process.stdout.readline() if started else ""
        match = re.search(r"serving board (\S+) on (\S+) port (\d+)", line)
        if match is None:
            self.process.kill()
            self.process.wait(timeout=END_SECONDS)
            raise RuntimeError("the server did not start: %r %r" % (line, self.error_output()))
        self.serial = match.group(1)
        self.address = match.group(2)
        self.port = int(match.group(3))
        # The VXI-11 core channel's port, and the portmapper's line when it has one.
        self.vxi11_port = None
        self.portmapper_line = None
        if "--no-vxi11" not in arguments:
            match = re.search(r"VXI-11 on \S+ port (\d+)", self.process.stdout.readline())
            if match is None:
                self.process.kill()
                self.process.wait(timeout=END_SECONDS)
                raise RuntimeError("no VXI-11 line: %r" % self.error_output())
            self.vxi11_port = int(match.group(1))
            # On a free port it always serves; once its line is out, every
            # socket of the server is open.
            if own_portmapper:
                self.portmapper_line = self.process.stdout.readline()
                if "portmapper on" not in self.portmapper_line:
                    self.process.kill()
                    self.process.wait(timeout=END_SECONDS)
                    raise RuntimeError("no portmapper line: %r" % self.portmapper_line)

    def resource_name(self):
        return "TCPIP::%s::%d::SOCKET" % (self.address, self.port)

    def instr_name(self, device="inst0"):
        """VISA's name of the VXI-11 resource, found through the portmapper on port 111."""
        return "TCPIP::%s::%s::INSTR" % (self.address, device)

    def capture_log(self, serial="QM000001"):
        """The words the simulated board latched, one "CH1 R0 0x00F00000" a line."""
        with open(os.path.join(self.capture.name, serial + ".log")) as log:
            return log.read().splitlines()

    def capture_file(self, suffix, serial="QM000001"):
        """The lines of one capture file: "link" (open, close), "writes" (bytes a write)."""
        with open(os.path.join(self.capture.name, serial + "." + suffix)) as lines:
            return lines.read().splitlines()

    def peak_memory_kib(self):
        """The server's peak resident memory (VmHWM), in KiB."""
        with open("/proc/%d/status" % self.process.pid) as status:
            for line in status:
                if line.startswith("VmHWM:"):
                    return int(line.split()[1])
        raise RuntimeError("no VmHWM")

    def alive(self):
        return self.process.poll() is None

    def stop(self, how=signal.SIGTERM, timeout=END_SECONDS):
        """Sends the signal and returns the exit code; a server still running
        after timeout seconds is killed (subprocess.TimeoutExpired)."""
        if self.alive():
            self.process.send_signal(how)
        try:
            return self.process.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait(timeout=END_SECONDS)
            raise
        finally:
            self.process.stdout.close()

    def error_output(self):
        if self.stderr is None:
            return ""
        # The server writes through the same open file: a seek here would
        # move where its next line goes, over what it wrote before.
        fd = self.stderr.fileno()
        return os.pread(fd, os.fstat(fd).st_size, 0).decode(errors="replace")

    def close(self):
        if self.alive():
            self.process.kill()
            self.process.wait(timeout=END_SECONDS)
        self.process.stdout.close()
        for stream in (self.stderr, self.process.stderr):
            if stream is not None:
                stream.close()
        self.capture.cleanup()


def port_111_free():
    """Whether this process may serve VISA's portmapper port: root or CAP_NET_BIND_SERVICE, and nothing on it."""
    probe = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    try:
        probe.bind(("127.0.0.1", 111))
        return True
    except OSError:
        return False
    finally:
        probe.close()


def instr_server(**options):
    """A server whose portmapper is on port 111, where VISA looks for INSTR resources."""
    server = ServerProcess("--portmapper-port", "111", **options)
    line = server.process.stdout.readline()
    if line != "vq5320_scpi: portmapper on 127.0.0.1 port 111\n":
        server.close()
        raise RuntimeError("no portmapper on port 111: %r" % line)
    return server


def wait_until(condition, timeout=10.0, step=0.01):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if condition():
            return True
        time.sleep(step)
    return condition()
