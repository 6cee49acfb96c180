"""vq5320_scpi's VXI-11 channels under malformed and unusual calls, from a small
RPC client of the test's own (PyVISA sends only well-formed calls): the RPC
errors, bounds, link limits, the abort and interrupt channels, device_read's
reasons. The portmapper is on a free port here, not on 111."""

import os
import re
import select
import socket
import subprocess
import tempfile
import struct
import time
import unittest

from server_process import ServerProcess, wait_until

CORE, ABORT, INTR = 0x0607AF, 0x0607B0, 0x0607B1
CREATE_LINK, WRITE, READ, READSTB, TRIGGER, CLEAR = 10, 11, 12, 13, 14, 15
LOCK, UNLOCK, ENABLE_SRQ, DOCMD, DESTROY_LINK, CREATE_INTR, DESTROY_INTR = 18, 19, 20, 22, 23, 25, 26
END, TERMCHAR = 0x08, 0x80
TIMEOUT = 10


def opaque(data):
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


def call(xid, program, version, procedure, arguments=b"", rpc_version=2, credentials=b""):
    return (struct.pack(">IIIIII", xid, 0, rpc_version, program, version, procedure)
            + struct.pack(">I", 0) + opaque(credentials) + struct.pack(">II", 0, 0) + arguments)


def record(message):
    return struct.pack(">I", 0x80000000 | len(message)) + message


class RpcConnection:
    def __init__(self, port):
        self.socket = socket.create_connection(("127.0.0.1", port), timeout=TIMEOUT)
        self.xid = 0

    def close(self):
        self.socket.close()

    def receive_exactly(self, size):
        data = b""
        while len(data) < size:
            chunk = self.socket.recv(size - len(data))
            if not chunk:
                raise ConnectionError("closed")
            data += chunk
        return data

    def receive_record(self):
        data = b""
        while True:
            (mark,) = struct.unpack(">I", self.receive_exactly(4))
            data += self.receive_exactly(mark & 0x7FFFFFFF)
            if mark & 0x80000000:
                return data

    def send(self, procedure, arguments=b"", program=CORE, version=1, **options):
        self.xid += 1
        self.socket.sendall(record(call(self.xid, program, version, procedure, arguments, **options)))
        return self.xid

    def reply(self, xid):
        """(accept status, results) of the reply to xid; ('denied', rest) for a refused call."""
        data = self.receive_record()
        got, kind, stat = struct.unpack(">III", data[:12])
        assert (got, kind) == (xid, 1), (got, kind)
        if stat == 1:
            return "denied", data[12:]
        (length,) = struct.unpack(">I", data[16:20])
        offset = 20 + length + (-length % 4)
        (accept,) = struct.unpack(">I", data[offset : offset + 4])
        return accept, data[offset + 4 :]

    def results(self, procedure, arguments=b"", **options):
        accept, results = self.reply(self.send(procedure, arguments, **options))
        assert accept == 0, accept
        return results

    def create_link(self, name=b"inst0"):
        error, link, abort_port, max_recv = struct.unpack(
            ">iiII", self.results(CREATE_LINK, struct.pack(">iII", 1, 0, 0) + opaque(name))
        )
        return error, link, abort_port, max_recv

    def write(self, link, data, flags=END, io_timeout=1000):
        return struct.unpack(">iI", self.results(WRITE, struct.pack(">iIII", link, io_timeout, 0, flags) + opaque(data)))

    def read_arguments(self, link, size=1024, io_timeout=1000, flags=0, term=0):
        return struct.pack(">iIIIIi", link, size, io_timeout, 0, flags, term)

    def read(self, link, size=1024, io_timeout=1000, flags=0, term=0):
        results = self.results(READ, self.read_arguments(link, size, io_timeout, flags, term))
        error, reason, length = struct.unpack(">iII", results[:12])
        return error, reason, results[12 : 12 + length]

    def error_of(self, procedure, arguments):
        return struct.unpack(">i", self.results(procedure, arguments)[:4])[0]


class Vxi11Robustness(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess()
        self.addCleanup(self.server.close)

    def connect(self):
        connection = RpcConnection(self.server.vxi11_port)
        self.addCleanup(connection.close)
        return connection

    def assertServes(self):
        connection = self.connect()
        error, link, _, _ = connection.create_link()
        self.assertEqual(error, 0)
        self.assertEqual(connection.write(link, b"*IDN?\n"), (0, 6))
        self.assertEqual(connection.read(link)[2].split(b",")[1], b"VQ5320")

    def assertServesWithinMemory(self):
        limit = int(os.environ.get("VQ5320_SCPI_MEMORY_LIMIT_MIB", "64"))
        self.assertServes()
        self.assertLess(self.server.peak_memory_kib(), limit * 1024)

    def assertHeldBack(self, connection, burst):
        """Sends burst over and over without reading a reply: TCP must hold the client back."""
        connection.socket.setblocking(False)
        sent = 0
        try:
            for _ in range(400):
                sent += connection.socket.send(burst)
        except BlockingIOError:
            pass
        self.assertLess(sent, 400 * len(burst), "TCP held the client back")

    def holdUp(self, connection, link):
        """Leaves the link with answers nobody reads: 200 of a 4000-point list."""
        query = b"LIST:FREQ " + b",".join(b"%d MHz" % (1000 + k) for k in range(4000)) + b"\n"
        self.assertEqual(connection.write(link, query)[0], 0)
        for _ in range(200):
            self.assertEqual(connection.write(link, b"LIST:FREQ?\n")[0], 0)

    def test_malformed_calls_get_the_rpc_error_or_a_closed_connection(self):
        link_parms = struct.pack(">iII", 1, 0, 0)
        # (what, message to send as a record or raw bytes, expected accept status or "closed")
        cases = [
            ("RPC version 3", record(call(1, CORE, 1, CREATE_LINK, rpc_version=3)), "denied"),
            ("wrong program", record(call(1, 100000, 2, 3)), 1),
            ("wrong version", record(call(1, CORE, 2, CREATE_LINK)), 2),
            ("unknown procedure", record(call(1, CORE, 1, 99)), 3),
            ("device name too long", record(call(1, CORE, 1, CREATE_LINK, link_parms + opaque(b"i" * 300))), 4),
            ("trailing bytes", record(call(1, CORE, 1, CREATE_LINK, link_parms + opaque(b"inst0") + b"\0" * 4)), 4),
            ("arguments cut short", record(call(1, CORE, 1, CREATE_LINK, link_parms[:6])), 4),
            ("lying data length", record(call(1, CORE, 1, WRITE, struct.pack(">iIIII", 1, 0, 0, END, 0x7FFFFFFF))), 4),
            ("boolean of 2", record(call(1, CORE, 1, CREATE_LINK, struct.pack(">iII", 1, 2, 0) + opaque(b"inst0"))), 4),
            ("credentials too long", record(call(1, CORE, 1, CREATE_LINK, credentials=b"c" * 401)), 4),
            ("SRQ handle too long", record(call(1, CORE, 1, ENABLE_SRQ, struct.pack(">iI", 1, 1) + opaque(b"h" * 41))), 4),
            ("a reply, not a call", record(struct.pack(">III", 1, 1, 0)), "closed"),
            ("a fragment of 2 GiB announced", struct.pack(">I", 0xFFFFFFFF) + b"x" * 64, "closed"),
            ("a record past the bound in fragments", struct.pack(">I", 200000) + b"\0" * 200000
             + struct.pack(">I", 200000) + b"\0" * 16, "closed"),
        ]
        for what, data, expected in cases:
            with self.subTest(what):
                connection = self.connect()
                connection.socket.sendall(data)
                if expected == "closed":
                    with self.assertRaises((ConnectionError, OSError)):
                        connection.receive_record()
                else:
                    self.assertEqual(connection.reply(1)[0], expected)
                    # The connection goes on after an RPC error.
                    self.assertEqual(connection.create_link()[0], 0)
        self.assertTrue(self.server.alive())
        self.assertServes()

    def test_links_unknown_or_another_connections_are_refused(self):
        first, second = self.connect(), self.connect()
        _, link, _, _ = first.create_link()
        for connection, target in ((first, link + 100), (second, link)):
            with self.subTest(target=target):
                self.assertEqual(connection.write(target, b"*RST\n"), (4, 0))
                self.assertEqual(connection.read(target)[0], 4)
                self.assertEqual(connection.error_of(READSTB, struct.pack(">iIII", target, 0, 0, 0)), 4)
                self.assertEqual(connection.error_of(DESTROY_LINK, struct.pack(">i", target)), 4)
        self.assertEqual(first.create_link(b"inst7")[0], 3)
        self.assertEqual(first.error_of(DOCMD, struct.pack(">iIIIiIi", link, 0, 0, 0, 0x20000, 1, 0) + opaque(b"")), 8)
        self.assertEqual(first.error_of(UNLOCK, struct.pack(">i", link)), 12)

    def test_links_per_connection_and_a_thousand_opened_and_dropped(self):
        connection = self.connect()
        errors = [connection.create_link()[0] for _ in range(17)]
        self.assertEqual(errors, [0] * 16 + [9])
        for round_ in range(100):
            dropped = RpcConnection(self.server.vxi11_port)
            for _ in range(10):
                self.assertEqual(dropped.create_link()[0], 0)
            dropped.close()
        self.assertServesWithinMemory()

    def test_read_reasons_and_a_message_ended_by_end(self):
        connection = self.connect()
        _, link, _, _ = connection.create_link()
        # Without a newline: END ends the line.
        self.assertEqual(connection.write(link, b"*IDN", flags=0), (0, 4))
        self.assertEqual(connection.write(link, b"?"), (0, 1))
        error, reason, data = connection.read(link, size=5)
        self.assertEqual((error, reason, data), (0, 1, b"Quell"))  # REQCNT
        error, reason, data = connection.read(link, flags=TERMCHAR, term=ord(","))
        self.assertEqual((error, reason, data), (0, 2, b"mar,"))  # CHR
        error, reason, data = connection.read(link)
        self.assertEqual((error, reason), (0, 4))  # END
        self.assertTrue(data.endswith(b"\n"))
        started = time.monotonic()
        self.assertEqual(connection.read(link, io_timeout=200)[0], 15)
        self.assertLess(time.monotonic() - started, 5)

    def test_device_abort_ends_a_waiting_read(self):
        connection = self.connect()
        _, link, abort_port, _ = connection.create_link()
        xid = connection.send(READ, connection.read_arguments(link, io_timeout=60000))
        abort = RpcConnection(abort_port)
        self.addCleanup(abort.close)
        self.assertEqual(struct.unpack(">i", abort.results(1, struct.pack(">i", link), program=ABORT))[0], 0)
        accept, results = connection.reply(xid)
        self.assertEqual((accept, struct.unpack(">i", results[:4])[0]), (0, 23))
        self.assertEqual(connection.write(link, b"*OPC?\n"), (0, 6))
        self.assertEqual(connection.read(link)[2], b"1\n")

    def test_service_request_on_the_interrupt_channel(self):
        listener = socket.create_server(("127.0.0.1", 0))
        self.addCleanup(listener.close)
        listener.settimeout(TIMEOUT)
        connection = self.connect()
        _, link, _, _ = connection.create_link()
        port = listener.getsockname()[1]
        # Only back to the client's own address.
        self.assertEqual(connection.error_of(CREATE_INTR, struct.pack(">IIIII", 0x0A000001, port, INTR, 1, 0)), 5)
        self.assertEqual(connection.error_of(CREATE_INTR, struct.pack(">IIIII", 0x7F000001, port, INTR, 1, 0)), 0)
        self.assertEqual(connection.error_of(CREATE_INTR, struct.pack(">IIIII", 0x7F000001, port, INTR, 1, 0)), 29)
        channel, _ = listener.accept()
        self.addCleanup(channel.close)
        self.assertEqual(connection.error_of(ENABLE_SRQ, struct.pack(">iI", link, 1) + opaque(b"handle-7")), 0)
        connection.write(link, b"*SRE 32;*ESE 32;BOGUS\n")
        intr = RpcConnection.__new__(RpcConnection)
        intr.socket = channel
        channel.settimeout(TIMEOUT)
        message = intr.receive_record()
        xid, kind, rpc_version, program, version, procedure = struct.unpack(">IIIIII", message[:24])
        self.assertEqual((kind, program, version, procedure), (0, INTR, 1, 30))
        self.assertEqual(message[-12:], opaque(b"handle-7"))
        self.assertEqual(connection.error_of(DESTROY_INTR, b""), 0)
        self.assertEqual(connection.error_of(DESTROY_INTR, b""), 6)

    def test_a_long_line_on_a_link_holds_a_raw_client_for_one_command_at_most(self):
        self.server.close()
        self.server = ServerProcess(environment={"VQ5320_SIM_CALL_US": "125"})
        self.addCleanup(self.server.close)
        busy = self.connect()
        _, link, _, _ = busy.create_link()
        # 2,000 frequencies, some 7 ms of USB calls each.
        line = ";".join(":FREQ %d GHz" % (1 + k % 2) for k in range(2000)).encode() + b"\n"
        self.assertEqual(busy.write(link, line), (0, len(line)))
        other = self.connect()
        _, other_link, _, _ = other.create_link()
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT) as raw:
            answers = raw.makefile("rb")
            slowest = 0.0
            for _ in range(10):
                started = time.monotonic()
                raw.sendall(b"*IDN?\n")
                self.assertIn(b"VQ5320", answers.readline())
                other.write(other_link, b"*IDN?\n")
                self.assertIn(b"VQ5320", other.read(other_link)[2])
                slowest = max(slowest, time.monotonic() - started)
        # The raw socket's bound for one command's board work, with slack for a busy machine.
        self.assertLess(slowest, 0.5)

    def test_a_record_that_never_ends_is_closed_when_idle(self):
        self.server.close()
        self.server = ServerProcess("--idle-timeout", "1")
        self.addCleanup(self.server.close)
        stalled = self.connect()
        stalled.socket.sendall(struct.pack(">I", 0x80000000 | 1000) + b"\0" * 100)
        started = time.monotonic()
        with self.assertRaises((ConnectionError, OSError)):
            stalled.receive_record()
        self.assertLess(time.monotonic() - started, TIMEOUT)
        self.assertServes()

    def test_a_link_whose_answers_are_never_read_stays_bounded(self):
        connection = self.connect()
        _, link, _, _ = connection.create_link()
        self.holdUp(connection, link)
        self.assertServesWithinMemory()
        # The answers held are read back whole, one response message each.
        error, reason, data = connection.read(link, size=1 << 20)
        self.assertEqual((error, reason), (0, 4))
        self.assertEqual(len(data.split(b",")), 4000)

    def test_newlines_alone_and_unread_abort_replies_stay_bounded(self):
        connection = self.connect()
        _, link, abort_port, _ = connection.create_link()
        # The link held up by answers nobody reads, then fed nothing but line ends.
        self.holdUp(connection, link)
        newlines = b"\n" * 200000
        for _ in range(100):
            self.assertEqual(connection.write(link, newlines, flags=0), (0, len(newlines)))
        # Abort calls sent without their replies ever read: TCP holds the client back.
        abort = RpcConnection(abort_port)
        self.addCleanup(abort.close)
        self.assertHeldBack(abort, b"".join(record(call(xid, ABORT, 1, 1, struct.pack(">i", link)))
                                            for xid in range(1, 20001)))
        self.assertServesWithinMemory()

    def test_a_burst_of_calls_is_answered_in_order_and_an_unread_one_bounded(self):
        connection = self.connect()
        burst = b"".join(record(call(xid, CORE, 1, 0)) for xid in range(1, 20001))
        connection.socket.sendall(burst)
        for xid in range(1, 20001):
            self.assertEqual(connection.reply(xid), (0, b""))
        # Calls sent without the replies ever read: the server stops reading them.
        self.assertHeldBack(self.connect(), burst)
        self.assertServesWithinMemory()

    def query(self, connection, link, text):
        connection.write(link, text.encode() + b"\n")
        error, reason, data = connection.read(link)
        self.assertEqual((error, reason), (0, 4))
        return data.decode().rstrip("\n")

    def test_a_bus_triggered_sweep_ends_when_no_client_of_either_kind_is_left(self):
        connection = self.connect()
        _, link, _, _ = connection.create_link()
        connection.write(link, b"TRIG:SOUR BUS;:FREQ:MODE LIST;:LIST:FREQ 1 GHz,1.1 GHz,1.2 GHz;:INIT\n")
        self.assertEqual(self.query(connection, link, "STAT:OPER:COND?"), "40")
        # A raw-socket client comes and goes: the link could still trigger.
        with socket.create_connection(("127.0.0.1", self.server.port), timeout=TIMEOUT) as raw:
            raw.sendall(b"*IDN?\n")
            self.assertIn(b"VQ5320", raw.makefile("rb").readline())
        self.assertEqual(self.query(connection, link, "*TRG;:FREQ?"), "1000000000")
        self.assertEqual(self.query(connection, link, "STAT:OPER:COND?"), "40")
        # The link goes too: no one is left to trigger, the sweep ends.
        connection.close()
        watcher = self.connect()
        _, other, _, _ = watcher.create_link()
        self.assertTrue(wait_until(lambda: self.query(watcher, other, "STAT:OPER:COND?") == "0"))

    def test_the_portmapper_answers_a_broadcast_getport(self):
        # As VISA's discovery asks: a GETPORT for the core channel to the
        # broadcast address, answered by a server listening on every address.
        self.server.close()
        server = ServerProcess("--listen", "0.0.0.0")
        self.addCleanup(server.close)
        port = int(re.search(r"port (\d+)", server.portmapper_line).group(1))
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as asker:
            asker.setsockopt(socket.SOL_SOCKET, socket.SO_BROADCAST, 1)
            asker.settimeout(TIMEOUT)
            asker.sendto(call(77, 100000, 2, 3, struct.pack(">IIII", CORE, 1, 6, 0)), ("255.255.255.255", port))
            reply, _ = asker.recvfrom(512)
        self.assertEqual(struct.unpack(">II", reply[:8]), (77, 1))
        self.assertEqual(struct.unpack(">II", reply[-8:]), (0, server.vxi11_port))

    def test_the_raw_socket_goes_on_when_vxi11_is_off(self):
        self.server.close()
        server = ServerProcess("--no-vxi11")
        self.addCleanup(server.close)
        self.assertIsNone(server.vxi11_port)
        with socket.create_connection(("127.0.0.1", server.port), timeout=TIMEOUT) as raw:
            raw.sendall(b"*IDN?\n")
            self.assertIn(b"VQ5320", raw.makefile("rb").readline())

    def test_vxi11_alone_without_the_raw_socket(self):
        self.server.close()
        environment = dict(os.environ, VQ5320_USB="simulator", VQ5320_SIM_CAPTURE=self.tmp(), LC_ALL="C")
        process = subprocess.Popen(
            [os.environ["VQ5320_SCPI_SERVER"], "--no-socket", "--portmapper-port", "0"],
            env=environment, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True,
        )
        self.addCleanup(process.wait, 10)
        self.addCleanup(process.kill)
        self.addCleanup(process.stdout.close)
        self.assertTrue(select.select([process.stdout], [], [], 60)[0])
        self.assertEqual(process.stdout.readline(), "vq5320_scpi: serving board QM000001 on 127.0.0.1 by VXI-11 only\n")
        port = int(re.search(r"VXI-11 on 127.0.0.1 port (\d+)", process.stdout.readline()).group(1))
        connection = RpcConnection(port)
        self.addCleanup(connection.close)
        _, link, _, _ = connection.create_link(b"QM000001")
        connection.write(link, b"*IDN?\n")
        self.assertEqual(connection.read(link)[2].split(b",")[2], b"QM000001")

    def test_every_board_through_vxi11_one_board_or_a_raw_socket_each(self):
        self.server.close()
        two = "VQ5320_A:QM000001,VQ5320_B:QM000002"
        both = {b"inst0": b"QM000001", b"QM000001": b"QM000001", b"inst1": b"QM000002", b"QM000002": b"QM000002"}
        # (options, the board each name create_link takes reaches, the boards on raw sockets of their own)
        cases = [
            ((), both, ()),
            (("--one-board",), {b"inst0": b"QM000001", b"QM000001": b"QM000001"}, ()),
            (("--card", "2", "--one-board"), {b"inst0": b"QM000002", b"QM000002": b"QM000002"}, ()),
            (("--all",), both, (b"QM000002",)),
        ]
        for options, reaches, others in cases:
            with self.subTest(options=options):
                server = ServerProcess(*options, devices=two)
                self.addCleanup(server.close)
                connection = RpcConnection(server.vxi11_port)
                self.addCleanup(connection.close)
                for name in (b"inst0", b"QM000001", b"inst1", b"QM000002", b"inst2"):
                    error, link, _, _ = connection.create_link(name)
                    self.assertEqual(error, 0 if name in reaches else 3, name)
                    if error == 0:
                        connection.write(link, b"*IDN?\n")
                        self.assertEqual(connection.read(link)[2].split(b",")[2], reaches[name], name)
                # Their lines come after the portmapper's.
                for serial in others:
                    line = server.process.stdout.readline()
                    match = re.search(r"serving board (\S+) on \S+ port (\d+)", line)
                    self.assertIsNotNone(match, line)
                    self.assertEqual(match.group(1).encode(), serial)
                    with socket.create_connection(("127.0.0.1", int(match.group(2))), timeout=TIMEOUT) as raw:
                        raw.sendall(b"*IDN?\n")
                        self.assertEqual(raw.makefile("rb").readline().split(b",")[2], serial)
                server.close()

    def test_turning_both_front_ends_off_is_refused(self):
        result = subprocess.run([os.environ["VQ5320_SCPI_SERVER"], "--no-socket", "--no-vxi11"], capture_output=True,
                                text=True, timeout=30, env=dict(os.environ, VQ5320_USB="simulator"))
        self.assertEqual(result.returncode, 2)
        self.assertIn("--no-socket excludes --no-vxi11", result.stderr)

    def tmp(self):
        folder = tempfile.TemporaryDirectory(prefix="vq5320-vxi11-")
        self.addCleanup(folder.cleanup)
        return folder.name


if __name__ == "__main__":
    unittest.main()
