"""vq5320_scpi on a simulated board that costs what a real bridge chip does
(125 us a USB call): no client's line holds another for more than one
command, a signal ends a long line within one command, and write-then-query
pairs keep a lab script's pace. Then the ends of things: the last bus trigger
ends the sweep, a block length that lies is refused without swallowing the
lines after it, and a client that vanishes lets go of its place and its
sweep."""

import os
import signal
import socket
import statistics
import time
import unittest

import pyvisa

from server_process import ServerProcess, wait_until
from test_server_robustness import IDENTITY, Client

COST = {"VQ5320_SIM_CALL_US": "125"}
# Another client's answer waits for at most one command's board work (a
# frequency is some 7 ms of USB calls, the first sweep time of a million
# points some 40 ms); the rest is slack for a busy machine. Before, it waited
# for the whole line: seconds.
# The bounds below stretch under the sanitizers, which slow the server down.
SCALE = float(os.environ.get("VQ5320_SCPI_TIME_SCALE", "1"))
ONE_COMMAND_BOUND = 0.25 * SCALE


class Harness(unittest.TestCase):
    def start(self, *arguments, **keywords):
        server = ServerProcess(*arguments, **keywords)
        self.addCleanup(server.close)
        return server

    def connect(self, server):
        client = Client(server.port)
        self.addCleanup(client.close)
        return client

    def slowest_identity(self, client, count=20):
        slowest = 0.0
        for _ in range(count):
            started = time.monotonic()
            self.assertEqual(client.query("*IDN?"), IDENTITY)
            slowest = max(slowest, time.monotonic() - started)
        return slowest


class OneCommandAtATime(Harness):
    def test_a_long_line_holds_another_client_for_one_command_at_most(self):
        # 24 KB: 2,000 frequencies, each a piece of board work; about 14 s in all.
        frequencies = ";".join(":FREQ %d GHz" % (1 + k % 2) for k in range(2000))
        # 11 KB of sweep-time queries of a million-point sweep: no board work,
        # but each once rebuilt the million points.
        times = ";".join([":SWE:TIME?"] * 1000)
        cases = [
            ("", frequencies, None),
            ("SWE:POIN 1000000;DWEL 0", times, ";".join(["0"] * 1000)),
            ("SWE:POIN 1000000;DWEL 1 us", times, ";".join(["1"] * 1000)),
        ]
        for set_up, line, answer in cases:
            with self.subTest(line=line[:40], set_up=set_up):
                # A server each: a line left behind runs out after its client has gone.
                server = self.start(environment=COST)
                busy = Client(server.port)
                other = self.connect(server)
                busy.send(set_up)
                started = time.monotonic()
                busy.send(line)
                slowest = self.slowest_identity(other)
                self.assertLess(slowest, ONE_COMMAND_BOUND)
                if answer is not None:
                    self.assertEqual(busy.line(), answer)
                    self.assertLess(time.monotonic() - started, 5 * SCALE, "a line of queries answers in bounded time")
                # A client that goes mid-line: its line runs out, the others are still served.
                busy.close()
                self.assertLess(self.slowest_identity(other, 3), ONE_COMMAND_BOUND)

    def test_a_signal_ends_a_long_line_within_one_command(self):
        for how in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=how):
                server = self.start(environment=COST)
                client = self.connect(server)
                client.send(";".join(":FREQ %d GHz" % (1 + k % 2) for k in range(2000)))
                self.assertTrue(wait_until(lambda: len(server.capture_log()) > 20))
                started = time.monotonic()
                self.assertEqual(server.stop(how), 0)
                self.assertLess(time.monotonic() - started, 1.0 * SCALE)
                self.assertEqual(server.capture_file("link")[-1], "close")

    def test_write_then_query_pairs_at_a_lab_scripts_pace(self):
        server = self.start(environment=COST)
        manager = pyvisa.ResourceManager("@py")
        self.addCleanup(manager.close)
        instrument = manager.open_resource(server.resource_name(), read_termination="\n", write_termination="\n",
                                           timeout=5000)
        self.addCleanup(instrument.close)
        # The reset at start sets the pins' first state with single bytes.
        at_start = len(server.capture_file("writes"))
        durations = []
        started = time.monotonic()
        while time.monotonic() - started < 2:
            begun = time.monotonic()
            gigahertz = len(durations) % 2 + 1
            instrument.write("FREQ %d GHz" % gigahertz)
            self.assertEqual(instrument.query("FREQ?"), "%d000000000" % gigahertz)
            durations.append(time.monotonic() - begun)
        # One write per pin change made a pair take some 80 ms (12 a second);
        # one write per frame some 4 ms. The median holds on a busy machine.
        self.assertLess(statistics.median(durations), 0.02 * SCALE, "%d pairs in 2 s" % len(durations))
        self.assertEqual(set(server.capture_file("writes")[at_start:]), {"100"}, "one USB write per register frame")

    def test_one_write_per_pin_change_on_request(self):
        server = self.start("--bus", "byte")
        client = self.connect(server)
        at_start = len(server.capture_file("writes"))
        self.assertEqual(client.query("FREQ 1 GHz;*OPC?"), "1")
        writes = server.capture_file("writes")[at_start:]
        self.assertEqual(set(writes), {"1"})
        self.assertGreaterEqual(len(writes), 6 * 100, "a word is 100 pin changes")


class LastTrigger(Harness):
    SET_UP = "*RST;:TRIG:SOUR BUS;:FREQ:MODE LIST;:LIST:FREQ 1 GHz,1.1 GHz,1.2 GHz;:INIT"

    def test_the_trigger_that_loads_the_last_point_ends_the_sweep(self):
        server = self.start(environment=COST)
        client = self.connect(server)
        other = self.connect(server)
        after = ":STAT:OPER:COND?;:FREQ 3 GHz;:SYST:ERR:ALL?;:FREQ?"
        expected = '0;0,"No error";3000000000'
        cases = [
            ("one line", [self.SET_UP, "*TRG;*TRG;*TRG;" + after]),
            ("a line each", [self.SET_UP, "*TRG", "*TRG", "*TRG", after]),
        ]
        for name, lines in cases:
            for pipelined in (False, True):
                with self.subTest(name, pipelined=pipelined):
                    if pipelined:
                        client.send("\n".join(lines))
                    else:
                        for line in lines:
                            client.send(line)
                    self.assertEqual(client.line(), expected)
                    self.assertEqual(server.capture_file("link")[-1], "close")
                    # Over for every client too: a new sweep starts.
                    self.assertEqual(other.query("INIT;:STAT:OPER:COND?;:ABOR;:SYST:ERR?"), '40;0,"No error"')


class LyingBlocks(Harness):
    def test_a_block_past_its_line_leaves_the_next_lines_answered(self):
        server = self.start()
        cases = [
            # 16 bytes said, 8 sent: the next lines are not taken as its bytes.
            ([b"LIST:FREQ #216" + bytes(8) + b"\n", b"*IDN?\n", b"*OPC?\n"], [IDENTITY, "1"], "the line has 8"),
            # No line could hold it: refused at once, the rest of its line dropped.
            ([b"LIST:FREQ #9999999999\n", b"*IDN?\n"], [IDENTITY], "block of 999999999 bytes cannot fit"),
            ([b"LIST:FREQ #9999999999", b"\x00" * 100000 + b";*IDN?\n", b"*IDN?\n"], [IDENTITY], "cannot fit"),
            ([b"LIST:FREQ #6300000" + b"\n*IDN?\n"], [IDENTITY], "block of 300000 bytes"),
        ]
        for chunks, answers, error in cases:
            with self.subTest(chunks=chunks[0][:24]):
                client = self.connect(server)
                self.assertEqual(client.query("LIST:FREQ 1 GHz,2 GHz;POIN?"), "2")
                for chunk in chunks:
                    client.send(chunk)
                for answer in answers:
                    self.assertEqual(client.line(), answer)
                entry = client.query("SYST:ERR?")
                self.assertTrue(entry.startswith('-161,"Invalid block data;'), entry)
                self.assertIn(error, entry)
                self.assertEqual(client.query("SYST:ERR?;:LIST:POIN?"), '0,"No error";2', "the list unchanged")


class VanishedClients(Harness):
    def test_a_client_gone_while_its_line_waits_gives_up_its_place_and_its_sweep(self):
        server = self.start("--max-clients", "3")
        starter = Client(server.port)
        others = [self.connect(server) for _ in range(2)]
        starter.send("TRIG:SOUR BUS;:FREQ:MODE LIST;:LIST:FREQ 1 GHz,2 GHz;:INIT;*OPC?")
        self.assertTrue(wait_until(lambda: others[0].query("STAT:OPER:COND?") == "40"))
        # Gone with its *OPC? waiting: its place is free for a newcomer.
        starter.socket.shutdown(socket.SHUT_RDWR)
        starter.close()
        newcomer = None

        def served():
            nonlocal newcomer
            candidate = Client(server.port)
            if candidate.query("*IDN?") == IDENTITY:
                newcomer = candidate
                return True
            candidate.close()
            return False

        self.assertTrue(wait_until(served))
        self.addCleanup(newcomer.close)
        # Others could still trigger it: the sweep goes on.
        self.assertEqual(newcomer.query("STAT:OPER:COND?"), "40")
        self.assertEqual(server.capture_file("link")[-1], "open")
        # With no client left to trigger it, it ends and closes the link.
        for client in others + [newcomer]:
            client.close()
        self.assertTrue(wait_until(lambda: server.capture_file("link")[-1] == "close"))
        last = self.connect(server)
        self.assertEqual(last.query("STAT:OPER:COND?;:SYST:ERR?"), '0;0,"No error"')


if __name__ == "__main__":
    unittest.main()
