"""Bad input and bad clients against a running vq5320_scpi: the server stays up,
answers the next client correctly, and its memory stays under a bound."""

import os
import random
import socket
import subprocess
import sys
import time
import unittest

from server_process import VERSION, ServerProcess, wait_until

# The bound on the server's peak resident memory, in MiB (larger under the sanitizers).
MEMORY_LIMIT_MIB = int(os.environ.get("VQ5320_SCPI_MEMORY_LIMIT_MIB", "64"))
IDENTITY = "Quellmar,VQ5320,QM000001," + VERSION


class Client:
    """A plain socket client reading answer lines."""

    def __init__(self, port, timeout=10):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=timeout)
        self.pending = b""

    def send(self, data):
        self.socket.sendall(data if isinstance(data, bytes) else data.encode() + b"\n")

    def line(self):
        while b"\n" not in self.pending:
            chunk = self.socket.recv(65536)
            if not chunk:
                raise ConnectionError("the server closed the connection")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        return line.decode()

    def query(self, text):
        self.send(text)
        return self.line()

    def drain(self):
        """Reads until nothing has come for half a second."""
        self.socket.settimeout(0.5)
        try:
            while self.socket.recv(1 << 20):
                pass
        except TimeoutError:
            pass
        self.socket.settimeout(10)
        self.pending = b""

    def close(self):
        self.socket.close()


def serves(port):
    """Whether a new client is answered."""
    client = Client(port)
    try:
        return client.query("*IDN?") == IDENTITY
    except OSError:
        return False
    finally:
        client.close()


class BadInput(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.server = ServerProcess()

    @classmethod
    def tearDownClass(cls):
        peak = cls.server.peak_memory_kib()
        code = cls.server.stop()
        cls.server.close()
        print("\npeak resident memory of the server: %.1f MiB (bound %d MiB)" % (peak / 1024, MEMORY_LIMIT_MIB),
              file=sys.stderr)
        assert code == 0, code
        assert peak < MEMORY_LIMIT_MIB * 1024, peak

    def setUp(self):
        self.assertTrue(self.server.alive())
        client = Client(self.server.port)
        self.assertEqual(client.query("*RST;*OPC?"), "1")
        client.close()

    def tearDown(self):
        # The server is up and answers the next client correctly.
        self.assertTrue(self.server.alive())
        client = Client(self.server.port)
        self.assertEqual(client.query("*OPC?;*IDN?"), "1;" + IDENTITY)
        client.close()

    def connect(self):
        client = Client(self.server.port)
        self.addCleanup(client.close)
        return client

    def test_a_line_over_256_kib_is_refused_and_the_rest_of_it_dropped(self):
        client = self.connect()
        client.send(b"FREQ " + b"9" * (1 << 20) + b";*IDN?\n*IDN?\n")
        self.assertEqual(client.line(), IDENTITY)
        self.assertEqual(client.query("SYST:ERR?;ERR?"),
                         '-100,"Command error;a line longer than 262144 bytes was dropped";0,"No error"')
        # A line of exactly 256 KiB is still taken.
        client.send(b"*IDN?;" + b" " * (262144 - 6) + b"\n")
        self.assertEqual(client.line(), IDENTITY)
        # A block whose bytes, newlines and all, run past the limit: the whole line goes.
        client.send(b"LIST:FREQ #6200000" + b"\n" * 200000 + b";" + b" " * 70000 + b"*IDN?\n*OPC?\n")
        self.assertEqual(client.line(), "1")
        self.assertEqual(client.query("SYST:ERR?"), '-100,"Command error;a line longer than 262144 bytes was dropped"')

    def test_one_line_of_list_queries_is_bounded_and_holds_nobody_up(self):
        client = self.connect()
        client.send("LIST:FREQ " + ",".join("%d" % (1000000000 + k) for k in range(10000)))
        self.assertEqual(client.query("LIST:POIN?"), "10000")
        other = self.connect()
        # 15 KB of queries whose answers would come to 330 MB.
        client.send("LIST:FREQ?" + ";FREQ?" * 2999 + ";POIN?")
        slowest = 0.0
        for _ in range(20):
            started = time.monotonic()
            self.assertEqual(other.query("*OPC?"), "1")
            slowest = max(slowest, time.monotonic() - started)
        answer = client.line()
        self.assertEqual(answer.count(";"), 1, "two lists fit in a line's answers, the third does not")
        self.assertEqual(len(answer), 2 * 109999 + 1)
        self.assertTrue(client.query("SYST:ERR?").startswith('-225,"Out of memory'))
        self.assertLess(slowest, 0.25)

    def test_binary_garbage(self):
        client = self.connect()
        noise = random.Random(5320)
        for _ in range(64):
            client.send(bytes(noise.randrange(256) for _ in range(4096)))
        client.send(b"\n*CLS\n")
        self.assertEqual(client.query("*IDN?"), IDENTITY)
        self.assertEqual(client.query("SYST:ERR?"), '0,"No error"')

    def test_a_client_that_never_reads_holds_up_only_itself_and_loses_nothing(self):
        setter = self.connect()
        self.assertEqual(setter.query("FREQ:MODE LIST;:LIST:FREQ " + ",".join(["6 GHz"] * 2000) + ";POIN?"), "2000")
        silent = self.connect()
        # Some 70 MB of answers that it does not read, then a mark the others would see.
        silent.send(b"LIST:FREQ?;*IDN?\n" * 3000 + b"LIST:DWEL 0.123\n")
        other = self.connect()
        for _ in range(20):
            started = time.monotonic()
            self.assertEqual(other.query("*IDN?"), IDENTITY)
            self.assertLess(time.monotonic() - started, 0.25)
        # Its lines wait while its answers do: the mark is not reached.
        self.assertEqual(other.query("LIST:DWEL?"), "0.01")
        # Once it reads, every answer comes, whole and in order, and then the mark.
        answer = ",".join(["6000000000"] * 2000) + ";" + IDENTITY
        for _ in range(3000):
            self.assertEqual(silent.line(), answer)
        self.assertEqual(silent.query("LIST:DWEL?;:SYST:ERR?"), '0.123;0,"No error"')

    def test_fifty_clients_at_once(self):
        clients = [self.connect() for _ in range(50)]
        # Each first holds most of a line in the server.
        for client in clients:
            client.send(b"*CLS;" + b" " * 60000)
        for number, client in enumerate(clients):
            client.send("SOUR%d:POW?;:SYST:ERR:COUN?;*IDN?" % (number % 2 + 1))
        for client in clients:
            self.assertEqual(client.line(), "5;0;" + IDENTITY)

    def test_a_client_killed_in_a_sweep_leaves_the_board_as_it_was(self):
        watcher = self.connect()
        watcher.send("*RST;OUTP ON;POW -1;FREQ:MODE SWE;STAR 1 GHz;STOP 2 GHz;:SWE:POIN 40;DWEL 10 ms")
        script = (
            "import socket, time\n"
            "s = socket.create_connection(('127.0.0.1', %d))\n"
            "s.sendall(b'INIT;*OPC?\\n')\n"
            "time.sleep(60)\n" % self.server.port
        )
        killed = subprocess.Popen([sys.executable, "-c", script])
        # Gone even when the test fails before it kills it.
        self.addCleanup(killed.wait, 10)
        self.addCleanup(killed.kill)
        self.assertTrue(wait_until(lambda: self.server.capture_log()[-1].startswith("CH1 R1")
                                   and watcher.query("FREQ?") != "2000000000"))
        killed.kill()
        killed.wait(timeout=10)
        self.assertEqual(watcher.query("*OPC?;FREQ?;OUTP?;POW?"), "1;2000000000;1;-1")
        self.assertEqual(watcher.query("SYST:ERR?"), '0,"No error"')


class ClientLimit(unittest.TestCase):
    def test_clients_beyond_64_are_turned_away(self):
        server = ServerProcess()
        self.addCleanup(server.close)
        clients = [Client(server.port) for _ in range(64)]
        for client in clients:
            self.addCleanup(client.close)
            self.assertEqual(client.query("*OPC?"), "1")
        extra = Client(server.port)
        self.addCleanup(extra.close)
        # Told why, then closed by the server: a reset or an end of stream,
        # not a time-out (TimeoutError is an OSError too, but no ConnectionError).
        self.assertEqual(extra.query("*IDN?"),
                         "vq5320_scpi: the server is full (64 clients are connected); try again later")
        with self.assertRaises(ConnectionError):
            extra.line()
        clients[0].close()
        self.assertTrue(wait_until(lambda: serves(server.port)))


if __name__ == "__main__":
    unittest.main()
