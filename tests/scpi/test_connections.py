"""The connections of a running vq5320_scpi: a log whose reader has gone, idle
clients, a full server, running out of file descriptors, the TCP settings of
each connection and the pace of write-then-query scripts."""

import ctypes
import os
import socket
import statistics
import subprocess
import time
import unittest

import pyvisa

from server_process import SERVER, ServerProcess, wait_until
from test_server_robustness import IDENTITY, Client, serves


def refusal(limit):
    connected = "1 client is connected" if limit == 1 else "%d clients are connected" % limit
    return "vq5320_scpi: the server is full (%s); try again later" % connected


def processor_seconds(pid):
    """The processor time a process has used (user and system)."""
    with open("/proc/%d/stat" % pid) as stat:
        fields = stat.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def socket_timer(local_port, remote_port):
    """The kernel's timer on the loopback connection with these ports, as
    /proc/net/tcp shows it: (kind, seconds to go); kind 2 is keep-alive."""
    with open("/proc/net/tcp") as table:
        for row in table.readlines()[1:]:
            fields = row.split()
            local, remote = (int(address.split(":")[1], 16) for address in fields[1:3])
            if (local, remote) == (local_port, remote_port):
                kind, ticks = fields[5].split(":")
                return int(kind, 16), int(ticks, 16) / os.sysconf("SC_CLK_TCK")
    return None


def borrowed_socket(pid, peer):
    """The process's own socket of its connection with peer, borrowed
    through pidfd_getfd (a copy: closing it leaves the process's socket
    open); None when the system does not let this process do so."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd_getfd = 438
    try:
        pidfd = os.pidfd_open(pid)
    except OSError:
        return None
    try:
        for name in os.listdir("/proc/%d/fd" % pid):
            if not os.readlink("/proc/%d/fd/%s" % (pid, name)).startswith("socket:"):
                continue
            descriptor = libc.syscall(pidfd_getfd, pidfd, int(name), 0)
            if descriptor < 0:
                return None
            borrowed = socket.socket(fileno=descriptor)
            try:
                if borrowed.getpeername() == peer:
                    return borrowed
            except OSError:
                pass
            borrowed.close()
        return None
    finally:
        os.close(pidfd)


class Harness(unittest.TestCase):
    def start(self, *arguments, **keywords):
        server = ServerProcess(*arguments, **keywords)
        self.addCleanup(server.close)
        return server

    def connect(self, server):
        client = Client(server.port)
        self.addCleanup(client.close)
        return client

    def assertClosed(self, client):
        """Closed by the server: an end of stream or a reset, not a time-out
        (TimeoutError is an OSError too, but no ConnectionError)."""
        with self.assertRaises(ConnectionError):
            client.line()


class ClosedLog(Harness):
    def test_a_log_whose_reader_has_gone_does_not_end_the_server(self):
        server = self.start("--verbose", stderr=subprocess.PIPE)
        server.process.stderr.close()
        client = self.connect(server)
        self.assertEqual(client.query("*IDN?"), IDENTITY)
        self.assertEqual(client.query("FREQ 1.5 GHz;FREQ?"), "1500000000")
        self.assertEqual(client.query("SYST:ERR?"), '0,"No error"')
        self.assertTrue(server.alive())
        self.assertEqual(server.stop(), 0)


class IdleTimeout(Harness):
    def test_an_idle_client_is_closed_and_others_go_on(self):
        server = self.start("--idle-timeout", "1", "--verbose")
        idle = self.connect(server)
        started = time.monotonic()
        self.assertClosed(idle)
        self.assertGreater(time.monotonic() - started, 0.9)
        self.assertTrue(serves(server.port))
        self.assertIn("client 1: closed after 1 s without a command", server.error_output())

    def test_a_client_heard_from_within_each_time_out_stays(self):
        server = self.start("--idle-timeout", "1")
        client = self.connect(server)
        # Whole queries and the pieces of one line alike count: 2.4 s in all.
        for piece in (b"*OPC?\n", b"*OP", b"C?", b";*IDN", b"?", b"\n"):
            time.sleep(0.4)
            client.send(piece)
        self.assertEqual(client.line(), "1")
        self.assertEqual(client.line(), "1;" + IDENTITY)

    def test_a_line_waiting_for_a_sweep_is_not_idle(self):
        server = self.start("--idle-timeout", "1")
        client = self.connect(server)
        client.send("FREQ:MODE LIST;:LIST:FREQ 1 GHz,2 GHz;DWEL 1.5 s")
        started = time.monotonic()
        self.assertEqual(client.query("INIT;*OPC?"), "1")
        self.assertGreater(time.monotonic() - started, 2.5)
        # Served at once after its answer, too.
        self.assertEqual(client.query("SYST:ERR?"), '0,"No error"')

    def test_a_client_that_leaves_its_answers_unread_keeps_no_place(self):
        server = self.start("--idle-timeout", "1", "--max-clients", "2", "--verbose")
        client = self.connect(server)
        client.send("FREQ:MODE LIST;:LIST:FREQ " + ",".join(["6 GHz"] * 2000))
        # Some 9 MB of answers it never reads, more than the sockets hold.
        client.send(b"LIST:FREQ?\n" * 400)
        other = self.connect(server)
        self.assertEqual(other.query("*IDN?"), IDENTITY)
        # Neither sending nor taking its answers, it is idle like any other.
        self.assertTrue(wait_until(lambda: "client 1: closed after 1 s" in server.error_output(), timeout=5))
        self.assertTrue(serves(server.port))


class FullServer(Harness):
    def test_a_client_beyond_the_limit_is_told_why_and_closed(self):
        for limit in (1, 3):
            with self.subTest(limit=limit):
                server = self.start("--max-clients", str(limit))
                clients = [self.connect(server) for _ in range(limit)]
                for client in clients:
                    self.assertEqual(client.query("*OPC?"), "1")
                extra = self.connect(server)
                self.assertEqual(extra.query("*IDN?"), refusal(limit))
                self.assertClosed(extra)
                # The turned-away client took no place: one leaves, a new one is served.
                clients[0].close()
                self.assertTrue(wait_until(lambda: serves(server.port)))
                for client in clients[1:]:
                    self.assertEqual(client.query("*OPC?"), "1")

    def test_a_hundred_clients_at_once_are_each_served_or_told_why(self):
        server = self.start()
        clients = [self.connect(server) for _ in range(100)]
        for client in clients:
            client.send("*IDN?")
        answers = [client.line() for client in clients]
        self.assertEqual(answers.count(IDENTITY), 64)
        self.assertEqual(answers.count(refusal(64)), 36)
        for client, answer in zip(clients, answers):
            if answer != IDENTITY:
                self.assertClosed(client)

    def test_limits_out_of_range_are_refused(self):
        for arguments in (["--max-clients", "0"], ["--max-clients", "1001"], ["--max-clients", "some"],
                          ["--idle-timeout", "-1"], ["--idle-timeout", "86401"]):
            with self.subTest(arguments=arguments):
                result = subprocess.run([SERVER, "--port", "0", *arguments], capture_output=True, text=True,
                                        timeout=30, env=dict(os.environ, VQ5320_USB="simulator"))
                self.assertEqual(result.returncode, 2)
                self.assertIn(arguments[0], result.stderr)


class OutOfDescriptors(Harness):
    def test_clients_that_cannot_be_accepted_wait_and_the_server_does_not_spin(self):
        server = self.start(open_files=32)
        free = 32 - len(os.listdir("/proc/%d/fd" % server.process.pid))
        served = [self.connect(server) for _ in range(free)]
        for client in served:
            self.assertEqual(client.query("*OPC?"), "1")
        # Taken in by the kernel, but the server has no descriptor left for them.
        waiting = [self.connect(server) for _ in range(2)]
        for client in waiting:
            client.send("*IDN?")
        before = processor_seconds(server.process.pid)
        time.sleep(1)
        self.assertLess(processor_seconds(server.process.pid) - before, 0.2)
        waiting[-1].socket.settimeout(0)
        with self.assertRaises(BlockingIOError):
            waiting[-1].line()
        waiting[-1].socket.settimeout(10)
        for client in served[:2]:
            client.close()
        for client in waiting:
            self.assertEqual(client.line(), IDENTITY)


class TcpSettings(Harness):
    def test_a_silent_connection_is_probed_after_a_minute(self):
        server = self.start()
        client = self.connect(server)
        self.assertEqual(client.query("*OPC?"), "1")
        ports = (server.port, client.socket.getsockname()[1])
        self.assertTrue(wait_until(lambda: socket_timer(*ports)[0] == 2))
        # The system's default would be two hours.
        self.assertLessEqual(socket_timer(*ports)[1], 60)

    def test_each_connection_has_no_nagle_delay_a_bounded_send_buffer_and_drops_a_vanished_peer(self):
        server = self.start()
        client = self.connect(server)
        self.assertEqual(client.query("*OPC?"), "1")
        borrowed = borrowed_socket(server.process.pid, client.socket.getsockname())
        if borrowed is None:
            self.skipTest("this system does not let a process take a copy of its child's socket")
        self.addCleanup(borrowed.close)
        self.assertTrue(borrowed.getsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY))
        self.assertTrue(borrowed.getsockopt(socket.SOL_SOCKET, socket.SO_KEEPALIVE))
        idle, interval, probes = (borrowed.getsockopt(socket.IPPROTO_TCP, name)
                                  for name in (socket.TCP_KEEPIDLE, socket.TCP_KEEPINTVL, socket.TCP_KEEPCNT))
        self.assertEqual(idle, 60)
        self.assertLessEqual(idle + interval * probes, 120)
        # The kernel's send buffer fits the 64 KiB of answers a client may
        # leave unread (Linux reports twice what was set), and stays so for a
        # client that never reads: left to itself, it grows to megabytes.
        def send_buffer():
            return borrowed.getsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF)

        self.assertLessEqual(send_buffer(), 2 * 65536)
        client.send("FREQ:MODE LIST;:LIST:FREQ " + ",".join(["6 GHz"] * 2000))
        client.send(b"LIST:FREQ?\n" * 300)
        self.assertFalse(wait_until(lambda: send_buffer() > 2 * 65536, timeout=2), send_buffer())

    def test_write_then_query_pairs_are_not_held_back(self):
        server = self.start()
        manager = pyvisa.ResourceManager("@py")
        self.addCleanup(manager.close)
        instrument = manager.open_resource(server.resource_name(), read_termination="\n", write_termination="\n",
                                           timeout=5000)
        self.addCleanup(instrument.close)
        self.assertEqual(instrument.query("*OPC?"), "1")
        durations = []
        started = time.monotonic()
        while time.monotonic() - started < 1:
            begun = time.monotonic()
            gigahertz = len(durations) % 2 + 1
            instrument.write("FREQ %d GHz" % gigahertz)
            self.assertEqual(instrument.query("FREQ?"), "%d000000000" % gigahertz)
            durations.append(time.monotonic() - begun)
        # A pair that waits out a delayed acknowledgement takes 40 ms or more
        # (some 23 a second); the median, unlike the rate, holds under a
        # sanitizer build on a busy machine.
        self.assertLess(statistics.median(durations), 0.02, "%d pairs in 1 s" % len(durations))


if __name__ == "__main__":
    unittest.main()
