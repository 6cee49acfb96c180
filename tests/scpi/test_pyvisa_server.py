"""vq5320_scpi driven through PyVISA (pyvisa-py back end) on the simulated board."""

import re
import signal
import time
import unittest

import pyvisa

from server_process import VERSION, ServerProcess, wait_until


def loaded_points(words):
    """The register-0 word (integer and fraction) of each point, from a frequency load's six words a point."""
    return [words[k + 4] for k in range(0, len(words) - 5, 6)]


class PyVisaSession(unittest.TestCase):
    def setUp(self):
        self.server = ServerProcess()
        self.addCleanup(self.server.close)
        self.manager = pyvisa.ResourceManager("@py")
        self.addCleanup(self.manager.close)
        self.instrument = self.manager.open_resource(
            self.server.resource_name(), read_termination="\n", write_termination="\n", timeout=5000
        )
        self.addCleanup(self.instrument.close)
        self.seen = len(self.server.capture_log())

    def new_words(self):
        """The words latched since the last call, once the commands sent so far are done."""
        self.assertEqual(self.instrument.query("*OPC?"), "1")
        log = self.server.capture_log()
        words, self.seen = log[self.seen :], len(log)
        return words

    def assertNoError(self):
        self.assertEqual(self.instrument.query("SYST:ERR?"), '0,"No error"')

    def test_identifies_the_board(self):
        self.assertEqual(self.instrument.query("*IDN?"), "Quellmar,VQ5320,QM000001," + VERSION)
        self.assertEqual(self.instrument.query("*TST?"), "0")

    def test_sets_both_channels_and_reports_the_frequency_reached(self):
        self.instrument.write("FREQ 2.4 GHz")
        self.assertEqual(self.instrument.query("FREQ?"), "2400000000")
        self.assertEqual(
            self.new_words(),
            ["CH1 R4 0x619160DC", "CH1 R0 0x00F00000", "CH1 R0 0x00F00000", "CH1 R1 0x80004179"]
            + ["CH1 R0 0x00F00000", "CH1 R1 0x80004179"],
        )
        # Between two settings the answer is the setting reached, not the number sent.
        self.instrument.write("SOURce2:FREQuency:CW 433.92 MHz")
        self.assertEqual(self.instrument.query("SOUR2:FREQ?"), "433920047.732697")
        self.assertEqual(self.new_words()[:3], ["CH2 R4 0x61B160DC", "CH2 R0 0x00AD8000", "CH2 R0 0x00AD88E8"])
        self.assertEqual(self.instrument.query("FREQ?;SOUR2:FREQ?"), "2400000000;433920047.732697")
        self.assertNoError()

    def test_powers_outputs_and_reference(self):
        self.instrument.write("POW -4 dBm;OUTP ON;:SOUR2:POW 2;:OUTP2 ON")
        self.assertEqual(
            self.new_words(), ["CH1 R4 0x619160C4", "CH1 R4 0x619160E4", "CH2 R4 0x61B160D4", "CH2 R4 0x61B160F4"]
        )
        self.assertEqual(self.instrument.query("POW?;OUTP?;:SOUR2:POW?;:OUTP2?"), "-4;1;2;1")
        self.instrument.write("POW 3")
        self.assertTrue(self.instrument.query("SYST:ERR?").startswith('-222,"Data out of range'))
        self.assertEqual(self.new_words(), [])

        # A reference change resets the board and puts both channels back.
        self.instrument.write("ROSC:SOUR EXT")
        words = self.new_words()
        self.assertEqual(words[:6], ["CH1 R5 0x00400005", "CH1 R4 0x619160DC", "CH1 R3 0xE9000013"]
                         + ["CH1 R2 0x00004E42", "CH1 R1 0x80000001", "CH1 R0 0x00C80000"])
        self.assertIn("CH1 R4 0x619160E4", words[12:])
        self.assertEqual(words[-1], "CH2 R4 0x61B160F4")
        self.assertEqual(self.instrument.query("ROSC:SOUR?;POW?;OUTP?;:SOUR2:POW?;:OUTP2?"), "EXT;-4;1;2;1")
        self.instrument.write("*RST")
        self.assertEqual(self.instrument.query("ROSC:SOUR?;POW?;OUTP?;:OUTP2?;:FREQ?"), "INT;5;0;0;2000000000")
        self.assertNoError()

    def test_short_sweep_answers_opc_at_its_end(self):
        self.instrument.write("FREQ:MODE SWE;FREQ:STAR 1 GHz;STOP 1.1 GHz;:SWE:POIN 11;DWEL 5 ms")
        started = time.monotonic()
        self.instrument.write("INIT")
        self.assertEqual(self.instrument.query("*OPC?"), "1")
        self.assertGreaterEqual(time.monotonic() - started, 0.05)
        # Points 1.00, 1.01, ... 1.10 GHz: N = 400, 404, ... 440 over the divider 4.
        expected = ["CH1 R0 0x%08X" % ((400 + 4 * k) << 15) for k in range(11)]
        self.assertEqual(loaded_points(self.new_words()), expected)
        self.assertEqual(self.instrument.query("FREQ?"), "1100000000")
        self.assertNoError()

    def test_abort_stops_a_long_sweep(self):
        self.instrument.write("FREQ:MODE LIST;LIST:FREQ " + ",".join("%d MHz" % (1000 + k) for k in range(500)))
        self.instrument.write("LIST:DWEL 20 ms;:INIT")
        self.assertTrue(wait_until(lambda: len(self.server.capture_log()) >= self.seen + 5 * 6))
        # Queries answer while the sweep runs.
        reached = int(float(self.instrument.query("FREQ?")))
        self.assertTrue(1000000000 <= reached < 1500000000, reached)
        started = time.monotonic()
        self.instrument.write("ABOR")
        self.assertEqual(self.instrument.query("*OPC?"), "1")
        self.assertLess(time.monotonic() - started, 1.0)
        words = self.new_words()
        self.assertEqual(len(words) % 6, 0, "every point loaded whole")
        self.assertTrue(5 <= len(words) // 6 < 500)
        time.sleep(0.1)
        self.assertEqual(self.new_words(), [], "nothing after ABORt")
        self.assertNoError()

    def test_error_queue_and_event_status(self):
        self.instrument.write("*ESE 60;FREQ 10 MHz;BOGUS;SOUR3:FREQ 1 GHz;OUTP ON,OFF")
        self.assertEqual(self.instrument.query("SYST:ERR:COUN?"), "4")
        self.assertEqual(self.instrument.query("*STB?"), str(0x20 | 0x04))
        errors = [self.instrument.query("SYST:ERR?") for _ in range(5)]
        self.assertEqual([int(error.split(",")[0]) for error in errors], [-222, -113, -114, -108, 0])
        self.assertEqual(errors[1], '-113,"Undefined header;BOGUS"')
        self.assertEqual(self.instrument.query("*ESR?"), str(0x20 | 0x10))
        self.assertEqual(self.instrument.query("*ESR?;*STB?"), "0;0")


class Lifetime(unittest.TestCase):
    def test_a_signal_ends_the_server_with_code_0_even_in_a_sweep(self):
        for how in (signal.SIGINT, signal.SIGTERM):
            with self.subTest(signal=how):
                server = ServerProcess("--verbose")
                self.addCleanup(server.close)
                manager = pyvisa.ResourceManager("@py")
                self.addCleanup(manager.close)
                instrument = manager.open_resource(
                    server.resource_name(), read_termination="\n", write_termination="\n", timeout=5000
                )
                instrument.write("FREQ:MODE SWE;FREQ:STAR 1 GHz;STOP 2 GHz;:SWE:POIN 1000;DWEL 10 ms;:INIT")
                self.assertTrue(wait_until(lambda: len(server.capture_log()) > 12 + 6))
                self.assertEqual(server.stop(how), 0)
                self.assertEqual(len(server.capture_log()) % 6, 0, "the point being loaded was finished")
                self.assertIn("stopping", server.error_output())
                instrument.close()

    def test_verbose_logs_each_command_and_its_result(self):
        server = ServerProcess("--verbose")
        self.addCleanup(server.close)
        manager = pyvisa.ResourceManager("@py")
        self.addCleanup(manager.close)
        instrument = manager.open_resource(server.resource_name(), read_termination="\n", write_termination="\n")
        instrument.query("FREQ 2.4 GHz;FREQ?")
        instrument.write("FREQ 1")
        instrument.close()
        self.assertTrue(wait_until(lambda: "disconnected" in server.error_output()))
        log = server.error_output()
        self.assertRegex(log, r"client 1: connected from 127\.0\.0\.1:\d+")
        self.assertIn("client 1: FREQ 2.4 GHz -> done", log)
        self.assertIn("client 1: FREQ? -> 2400000000", log)
        self.assertIn('client 1: FREQ 1 -> -222,"Data out of range;1 outside 25000000 to 6000000000"', log)

    def test_board_chosen_by_card_or_serial(self):
        devices = "FT232R USB UART:A1,VQ5320_A:QM000001,VQ5320_B:QM000002"
        for arguments, serial in ((["--card", "2"], "QM000002"), (["--serial", "QM000002"], "QM000002"), ([], "QM000001")):
            with self.subTest(arguments=arguments):
                server = ServerProcess(*arguments, devices=devices)
                self.addCleanup(server.close)
                self.assertEqual(server.serial, serial)
                self.assertEqual(server.stop(), 0)

    def test_refusals_at_start(self):
        import subprocess
        from server_process import SERVER
        cases = [
            (["--serial", "NOPE"], 3, "board NOPE not found"),
            (["--card", "2"], 3, "card 2 not found"),
            (["--card", "11"], 2, "--card"),
            (["--serial", "QM000001", "--card", "1"], 2, "excludes"),
            (["--listen", "not-an-address"], 2, "not an IP address"),
            (["--port", "70000"], 2, "--port"),
        ]
        for arguments, code, message in cases:
            with self.subTest(arguments=arguments):
                result = subprocess.run(
                    [SERVER, *arguments], env={"VQ5320_USB": "simulator", "LC_ALL": "C"},
                    capture_output=True, text=True, timeout=10,
                )
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn(message, result.stderr)


if __name__ == "__main__":
    unittest.main()
