"""vq5320_scpi's VXI-11 channel driven through PyVISA-py's TCPIP INSTR resource,
found through the server's portmapper on port 111 (root or CAP_NET_BIND_SERVICE),
and the portmapper as rpcinfo sees it."""

import os
import subprocess
import unittest

import pyvisa
from pyvisa.errors import VisaIOError

from server_process import VERSION, ServerProcess, instr_server, port_111_free, wait_until


class Vxi11Session(unittest.TestCase):
    """A server with its portmapper on port 111 and a PyVISA manager; the
    simulated boards are devices' (one when it is None)."""

    devices = None

    def setUp(self):
        if not port_111_free():
            self.skipTest("port 111 is taken or needs root here")
        # Once its portmapper's line is out, the portmapper serves.
        self.server = instr_server(devices=self.devices)
        self.addCleanup(self.server.close)
        self.manager = pyvisa.ResourceManager("@py")
        self.addCleanup(self.manager.close)
        self.instrument = self.open()

    def open(self, device="inst0", timeout=5000):
        instrument = self.manager.open_resource(
            self.server.instr_name(device), read_termination="\n", write_termination="\n", timeout=timeout
        )
        self.addCleanup(instrument.close)
        return instrument


class PyVisaInstr(Vxi11Session):
    def test_identifies_the_board_by_index_and_by_serial(self):
        self.assertEqual(self.instrument.query("*IDN?"), "Quellmar,VQ5320,QM000001," + VERSION)
        by_serial = self.open("QM000001")
        self.assertEqual(by_serial.query("*IDN?"), "Quellmar,VQ5320,QM000001," + VERSION)

    def test_an_unknown_device_name_is_refused(self):
        for name in ("inst1", "QM000002", "gpib0,5"):
            with self.subTest(name=name):
                # PyVISA-py raises a bare exception with the VXI-11 error (3: device not accessible).
                with self.assertRaisesRegex(Exception, "error creating link: 3"):
                    self.open(name)
        self.assertEqual(self.instrument.query("*IDN?").split(",")[2], "QM000001")

    def test_writes_then_queries(self):
        self.instrument.write("FREQ 2.4 GHz")
        self.assertEqual(self.instrument.query("FREQ?"), "2400000000")
        self.instrument.write("SOUR2:FREQ 433.92 MHz;:POW -4")
        self.assertEqual(self.instrument.query("SOUR2:FREQ?;:POW?"), "433920047.732697;-4")
        self.assertEqual(self.instrument.query("SYST:ERR?"), '0,"No error"')

    def test_a_list_of_ten_thousand_points_as_block_data(self):
        frequencies = [1e9 + 1000.5 * k for k in range(10000)]
        self.instrument.write_binary_values("LIST:FREQ ", frequencies, datatype="d", is_big_endian=True)
        self.assertEqual(self.instrument.query("LIST:POIN?"), "10000")
        self.instrument.write("FORM REAL,64")
        self.assertEqual(
            self.instrument.query_binary_values("LIST:FREQ?", datatype="d", is_big_endian=True), frequencies
        )
        self.instrument.write("FORM ASC")
        self.assertEqual(self.instrument.query_ascii_values("LIST:FREQ?"), frequencies)
        self.assertEqual(self.instrument.query("SYST:ERR?"), '0,"No error"')

    def test_read_stb_gives_the_status_byte_with_mss(self):
        # (set-up, status byte bits looked at, expected)
        cases = [
            ("*CLS;*SRE 0", 0x64, 0x00),
            ("*ESE 32;BOGUS", 0x64, 0x24),  # ESB and the error queue, no MSS without *SRE
            ("*SRE 32", 0x64, 0x64),  # MSS as *STB? gives it
            ("*CLS", 0x64, 0x00),
        ]
        for setup, mask, expected in cases:
            with self.subTest(setup=setup):
                self.instrument.write(setup)
                self.assertEqual(self.instrument.read_stb() & mask, expected)
        self.instrument.write("*SRE 32;*ESE 32;BOGUS")
        self.assertEqual(self.instrument.read_stb() & 0x64, int(self.instrument.query("*STB?")) & 0x64)

    def test_read_stb_sees_an_answer_waiting(self):
        self.instrument.write("*IDN?")
        self.assertEqual(self.instrument.read_stb() & 0x10, 0x10, "MAV")
        self.instrument.read()
        self.assertEqual(self.instrument.read_stb() & 0x10, 0)

    def test_clear_drops_a_long_answer_half_read(self):
        self.instrument.write("LIST:FREQ " + ",".join("%d MHz" % (1000 + k) for k in range(4000)))
        self.instrument.write("LIST:FREQ?")
        self.assertEqual(len(self.instrument.read_bytes(100)), 100)
        self.instrument.clear()
        self.assertEqual(self.instrument.query("*IDN?").split(",")[1], "VQ5320")

    def test_assert_trigger_steps_a_bus_triggered_list(self):
        self.instrument.write("TRIG:SOUR BUS;:FREQ:MODE LIST;:LIST:FREQ 1 GHz,1.1 GHz,1.2 GHz;:INIT")
        self.assertEqual(self.instrument.query("STAT:OPER:COND?"), "40")
        for expected in ("1000000000", "1100000000"):
            self.instrument.assert_trigger()
            self.assertEqual(self.instrument.query("FREQ?"), expected)
        self.instrument.assert_trigger()
        self.assertEqual(self.instrument.query("*OPC?;FREQ?;:STAT:OPER:COND?"), "1;1200000000;0")
        self.assertEqual(self.instrument.query("SYST:ERR?"), '0,"No error"')

    def test_an_exclusive_lock_holds_off_another_link(self):
        other = self.open(timeout=2000)
        self.instrument.lock_excl(timeout=1000)
        # PyVISA-py reports device_write's "locked" as an I/O error.
        with self.assertRaises(VisaIOError):
            other.write("FREQ 1 GHz")
        with self.assertRaises(VisaIOError):
            other.lock_excl(timeout=200)
        # The raw socket's lines are refused too, each with an error in its queue.
        raw = self.manager.open_resource(
            self.server.resource_name(), read_termination="\n", write_termination="\n", timeout=300
        )
        self.addCleanup(raw.close)
        with self.assertRaises(VisaIOError):
            raw.query("FREQ?")
        self.instrument.write("FREQ 2 GHz")
        self.instrument.unlock()
        self.assertEqual(raw.query("SYST:ERR?"), '-221,"Settings conflict;a VXI-11 client holds the board\'s lock"')
        other.write("FREQ 1 GHz")
        self.assertEqual(self.instrument.query("FREQ?"), "1000000000")
        self.assertEqual(raw.query("FREQ?"), "1000000000")

    def test_each_link_has_its_own_status(self):
        other = self.open("QM000001")
        self.instrument.write("BOGUS")
        self.assertEqual(other.query("SYST:ERR?"), '0,"No error"')
        self.assertTrue(self.instrument.query("SYST:ERR?").startswith("-113,"))

    def test_a_raw_socket_client_is_served_beside(self):
        raw = self.manager.open_resource(
            self.server.resource_name(), read_termination="\n", write_termination="\n", timeout=5000
        )
        self.addCleanup(raw.close)
        raw.write("FREQ 3 GHz")
        self.assertEqual(raw.query("*OPC?"), "1")
        self.assertEqual(self.instrument.query("FREQ?"), "3000000000")


class TwoBoards(Vxi11Session):
    """One server for two boards: inst0 and inst1 in card order, or their
    serial numbers; each with its own state, lock and sweep."""

    devices = "VQ5320_A:QM000001,VQ5320_B:QM000002"

    def test_each_board_by_index_and_by_serial_with_its_own_state(self):
        second = self.open("inst1")
        self.assertEqual(second.query("*IDN?"), "Quellmar,VQ5320,QM000002," + VERSION)
        self.assertEqual(self.open("QM000002").query("*IDN?"), "Quellmar,VQ5320,QM000002," + VERSION)
        self.instrument.write("FREQ 1 GHz;:OUTP ON")
        second.write("FREQ 2 GHz")
        self.assertEqual((self.instrument.query("FREQ?"), self.instrument.query("OUTP?")), ("1000000000", "1"))
        self.assertEqual((second.query("FREQ?"), second.query("OUTP?")), ("2000000000", "0"))
        # Each board latched its own words: 1 GHz on the first, 2 GHz on the second.
        first_words, second_words = self.server.capture_log("QM000001"), self.server.capture_log("QM000002")
        self.assertTrue(first_words and second_words)
        self.assertNotEqual(first_words[-6:], second_words[-6:])
        with self.assertRaisesRegex(Exception, "error creating link: 3"):
            self.open("inst2")

    def test_a_lock_holds_its_own_board_only_and_both_sweep_at_once(self):
        second = self.open("inst1")
        self.instrument.lock_excl()
        second.write("FREQ 3 GHz")
        self.assertEqual(second.query("FREQ?"), "3000000000")
        self.instrument.unlock()
        for board in (self.instrument, second):
            board.write("FREQ:MODE SWE;STAR 1 GHz;STOP 1.1 GHz;:SWE:POIN 11;DWEL 20 ms")
        for board in (self.instrument, second):
            board.write("INIT")
        # Both run, each on a thread of its board's own.
        self.assertEqual((self.instrument.query("*OPC?"), second.query("*OPC?")), ("1", "1"))
        for serial in ("QM000001", "QM000002"):
            with self.subTest(serial=serial):
                self.assertGreaterEqual(len(self.server.capture_log(serial)), 11)

    def test_the_raw_socket_serves_the_chosen_board(self):
        raw = self.manager.open_resource(
            self.server.resource_name(), read_termination="\n", write_termination="\n", timeout=5000
        )
        self.addCleanup(raw.close)
        self.assertEqual(raw.query("*IDN?").split(",")[2], "QM000001")


class Rpcinfo(Vxi11Session):
    def rpcinfo(self, *arguments):
        return subprocess.run(
            ["rpcinfo", *arguments], capture_output=True, text=True, timeout=20, env=dict(os.environ, LC_ALL="C")
        )

    def test_rpcinfo_lists_the_core_channel(self):
        listing = self.rpcinfo("-p", "127.0.0.1")
        self.assertEqual(listing.returncode, 0, listing.stderr)
        rows = [line.split()[:4] for line in listing.stdout.splitlines()[1:]]
        self.assertIn(["395183", "1", "tcp", str(self.server.vxi11_port)], rows)
        self.assertIn(["100000", "2", "udp", "111"], rows)
        for transport, program, version in (("tcp", "395183", "1"), ("udp", "100000", "2"), ("tcp", "100000", "2")):
            with self.subTest(transport=transport, program=program):
                ping = self.rpcinfo("-T", transport, "127.0.0.1", program, version)
                self.assertEqual(ping.returncode, 0, ping.stderr)
                self.assertIn("ready and waiting", ping.stdout)

    def test_a_second_server_goes_on_without_port_111(self):
        second = ServerProcess("--portmapper-port", "111")
        self.addCleanup(second.close)
        self.assertTrue(wait_until(lambda: "the raw socket goes on" in second.error_output()), second.error_output())
        self.assertIn("port 111 is taken", second.error_output())
        self.assertEqual(self.manager.open_resource(second.resource_name(), read_termination="\n",
                                                    write_termination="\n").query("*IDN?").split(",")[1], "VQ5320")


RPCBIND = "/usr/sbin/rpcbind"


class SystemRpcbind(unittest.TestCase):
    """Debian's rpcbind on port 111: the server registers with it and unregisters on exit."""

    def rpcinfo_rows(self):
        listing = subprocess.run(["rpcinfo", "-p", "127.0.0.1"], capture_output=True, text=True, timeout=20)
        self.assertEqual(listing.returncode, 0, listing.stderr)
        return [line.split()[:4] for line in listing.stdout.splitlines()[1:]]

    def test_registers_with_rpcbind_and_unregisters_on_exit(self):
        if not os.path.exists(RPCBIND) or not port_111_free():
            self.skipTest("no rpcbind, or port 111 taken or not ours to bind")
        os.makedirs("/run/rpcbind", exist_ok=True)
        rpcbind = subprocess.Popen([RPCBIND, "-f"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.addCleanup(rpcbind.wait, 10)
        self.addCleanup(rpcbind.terminate)
        self.assertTrue(wait_until(lambda: not port_111_free()), "rpcbind did not start")
        server = ServerProcess("--portmapper-port", "111")
        self.addCleanup(server.close)
        self.assertEqual(
            server.process.stdout.readline(),
            "vq5320_scpi: port 111 is the system's portmapper's: the VXI-11 channel is registered with it\n",
        )
        self.assertIn(["395183", "1", "tcp", str(server.vxi11_port)], self.rpcinfo_rows())
        manager = pyvisa.ResourceManager("@py")
        self.addCleanup(manager.close)
        instrument = manager.open_resource(server.instr_name(), read_termination="\n", write_termination="\n")
        self.assertEqual(instrument.query("*IDN?").split(",")[1], "VQ5320")
        instrument.close()
        self.assertEqual(server.stop(), 0)
        self.assertNotIn("395183", [row[0] for row in self.rpcinfo_rows()])


if __name__ == "__main__":
    unittest.main()
