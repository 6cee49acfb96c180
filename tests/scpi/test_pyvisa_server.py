"""vq5320_scpi driven through PyVISA (pyvisa-py back end) on the simulated board."""

import os
import re
import signal
import time
import unittest

import pyvisa

from server_process import VERSION, ServerProcess, wait_until


def loaded_points(words):
    """The register-0 word (integer and fraction) of each point, from a frequency load's six words a point."""
    return [words[k + 4] for k in range(0, len(words) - 5, 6)]


class Session(unittest.TestCase):
    """A PyVISA session with a server of its own."""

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


class PyVisaSession(Session):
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
        self.assertEqual(self.instrument.query("ROSC:SOUR?;:POW?;OUTP?;:SOUR2:POW?;:OUTP2?"), "EXT;-4;1;2;1")
        self.instrument.write("*RST")
        self.assertEqual(self.instrument.query("ROSC:SOUR?;:POW?;OUTP?;:OUTP2?;:FREQ?"), "INT;5;0;0;2000000000")
        self.assertNoError()

    def test_short_sweep_answers_opc_at_its_end(self):
        self.instrument.write("FREQ:MODE SWE;STAR 1 GHz;STOP 1.1 GHz;:SWE:POIN 11;DWEL 5 ms")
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
        self.instrument.write("FREQ:MODE LIST;:LIST:FREQ " + ",".join("%d MHz" % (1000 + k) for k in range(500)))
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
        # A command error (-113, -114, -108) ends its line; an execution error (-222) does not.
        self.instrument.write("*ESE 60;FREQ 10 MHz;BOGUS;FREQ 1 GHz")
        self.instrument.write("SOUR3:FREQ 1 GHz;FREQ 1 GHz")
        self.instrument.write("OUTP ON,OFF;FREQ 1 GHz")
        self.assertEqual(self.instrument.query("SYST:ERR:COUN?"), "4")
        self.assertEqual(self.instrument.query("*STB?"), str(0x20 | 0x04))
        errors = [self.instrument.query("SYST:ERR?") for _ in range(5)]
        self.assertEqual([int(error.split(",")[0]) for error in errors], [-222, -113, -114, -108, 0])
        self.assertEqual(errors[1], '-113,"Undefined header;BOGUS"')
        self.assertEqual(self.instrument.query("*ESR?"), str(0x20 | 0x10))
        # MAV (16): *ESR?'s answer waits to be read when *STB? runs.
        self.assertEqual(self.instrument.query("*ESR?;*STB?;FREQ?"), "0;16;2000000000")


class BenchInstrument(Session):
    """What scripts written for bench generators reach for, through PyVISA."""

    def test_commands_and_their_errors(self):
        cases = [
            # (line, answer, first error code after it)
            ("*OPT?", "0", 0),
            ("*SRE 255;*SRE?", "191", 0),
            ("FREQ? MIN;FREQ? MAX;POW? MIN;POW? MAX", "25000000;6000000000;-4;5", 0),
            ("FREQ DEF;FREQ?;:SWE:DWEL 100 us;DWEL?", "2000000000;1E-04", 0),
            ("FREQ:SPAN 200 MHz;CENT 1 GHz;STAR?;STOP?;CENT?;SPAN?", "900000000;1100000000;1000000000;200000000", 0),
            ("FREQ:CENT 50 MHz;CENT?", "1000000000", -222),
            ("SWE:STEP 10 MHz;STEP?;DIR DOWN;DIR?;:FREQ:STEP?", "10000000;DOWN;10000000", 0),
            ("SWE:DIR SIDEWAYS", "", -224),
            ("SWE:STEP 0", "", -222),
            ("LIST:FREQ 1 GHz,2 GHz;POW 2,-1;DWEL 5 ms;POIN?;POW?;:FREQ:MODE LIST;:SWE:TIME?", "2;2,-1;0.01", 0),
            ("LIST:POW 3 dBm", "", -222),
            ("TRIG:SOUR BUS;SOUR?", "BUS", 0),
            ("TRIG:SOUR SOMETIMES", "", -224),
            ("*TRG", "", -211),
            ("STAT:OPER:ENAB 40;ENAB?;:STAT:PRES;:STAT:OPER:ENAB?;:STAT:QUES:COND?", "40;0;0", 0),
            ("SYST:PRES;:TRIG:SOUR?;:FREQ:MODE?", "IMM;CW", 0),
            ("*IDN?;*OPC?", "Quellmar,VQ5320,QM000001," + VERSION, -440),
            ("FREQ? UP", "", -224),
        ]
        for line, answer, error in cases:
            with self.subTest(line=line):
                self.instrument.write("*CLS")
                if answer:
                    self.assertEqual(self.instrument.query(line), answer)
                else:
                    self.instrument.write(line)
                self.assertEqual(int(self.instrument.query("SYST:ERR?").split(",")[0]), error)

    def test_lists_as_block_data_and_long_text(self):
        # 10000 points as IEEE 754 doubles, and 4000 as text (about 72 KB, past the old 64 KiB line).
        frequencies = [1e9 + 1000.5 * k for k in range(10000)]
        self.instrument.write_binary_values("LIST:FREQ ", frequencies, datatype="d", is_big_endian=True)
        self.assertEqual(self.instrument.query("LIST:POIN?"), "10000")
        self.assertEqual(self.instrument.query_ascii_values("LIST:FREQ?"), frequencies)
        dwells = [0.001 * (k % 7) for k in range(4000)]
        self.instrument.write("FORM:BORD SWAP")
        self.instrument.write_binary_values("LIST:DWEL ", dwells, datatype="d", is_big_endian=False)
        self.assertEqual(self.instrument.query_ascii_values("LIST:DWEL?"), dwells)
        text = [25e6 + 1234567.25 * k for k in range(4000)]
        self.instrument.write_ascii_values("LIST:FREQ ", text)
        self.assertEqual(self.instrument.query_ascii_values("LIST:FREQ?"), text)
        self.assertNoError()
        # A block that is not whole doubles changes nothing.
        self.instrument.write_binary_values("LIST:FREQ ", [1e9, 2e9, 3e9], datatype="f")
        self.assertEqual(self.instrument.query("SYST:ERR?"), '-161,"Invalid block data;12 bytes are no whole number of 8-byte doubles"')
        self.assertEqual(self.instrument.query("LIST:POIN?"), "4000")

    def test_every_query_answers_even_an_empty_list(self):
        started = time.monotonic()
        self.assertEqual(self.instrument.query("LIST:FREQ?"), "")
        self.assertEqual(self.instrument.query("FREQ?;LIST:FREQ?;POW?;POIN?"), "2000000000;;;0")
        self.assertLess(time.monotonic() - started, 1.0, "no query waits for the client's time-out")

    def test_the_path_never_falls_back_to_another_channel(self):
        self.instrument.write("SOUR2:FREQ 1 GHz;OUTP ON")
        self.assertEqual(self.instrument.query("SYST:ERR?"), '-113,"Undefined header;OUTP (after the path SOUR2)"')
        self.assertEqual(self.instrument.query("OUTP1?;OUTP2?"), "0;0")
        self.assertEqual([word for word in self.new_words() if word.startswith("CH1")], [], "channel 1 untouched")
        self.instrument.write("SOUR2:FREQ 1 GHz;:OUTP2 ON")
        self.assertEqual(self.instrument.query("OUTP1?;OUTP2?"), "0;1")
        self.assertNoError()

    def test_status_byte_and_operation_status(self):
        self.instrument.write("*SRE 32;*ESE 32;BOGUS")
        self.assertEqual(int(self.instrument.query("*STB?")) & 0x64, 0x64, "MSS, ESB and the error queue")
        self.instrument.write("*CLS;*SRE 128;STAT:OPER:ENAB 8")
        self.instrument.write("FREQ:MODE LIST;:LIST:FREQ 1 GHz,2 GHz;DWEL 300 ms;:INIT")
        self.assertEqual(self.instrument.query("STAT:OPER:COND?"), "8")
        self.assertEqual(int(self.instrument.query("*STB?")) & 0xC0, 0xC0)
        self.assertEqual(self.instrument.query("*OPC?;STAT:OPER:COND?;EVEN?;EVEN?"), "1;0;8;0")
        self.assertNoError()

    def test_the_end_of_a_sweep_as_a_service_request(self):
        # Only the fall of "sweeping" latches, and its summary asks for service.
        self.instrument.write("STAT:OPER:PTR 0;NTR 8;ENAB 8;*SRE 128")
        self.instrument.write("FREQ:MODE LIST;:LIST:FREQ 1 GHz,2 GHz;DWEL 50 ms;:INIT")
        self.assertEqual(self.instrument.query("STAT:OPER:COND?;:STAT:OPER?;*STB?"), "8;0;16")
        self.assertEqual(self.instrument.query("*OPC?"), "1")
        self.assertEqual(int(self.instrument.query("*STB?")) & 0xC0, 0xC0)
        self.assertEqual(self.instrument.query("STAT:OPER?;:STAT:OPER?;*STB?"), "8;0;16")
        self.assertNoError()

    def test_a_bus_trigger_steps_the_list(self):
        self.instrument.write("TRIG:SOUR BUS;:FREQ:MODE LIST;:LIST:FREQ 1 GHz,1.1 GHz,1.2 GHz;:INIT")
        self.assertEqual(self.instrument.query("STAT:OPER:COND?"), "40")
        for expected in ("1000000000", "1100000000"):
            self.instrument.write("*TRG")
            self.assertEqual(self.instrument.query("FREQ?"), expected)
        self.instrument.write("TRIG")
        self.assertEqual(self.instrument.query("*OPC?;FREQ?;:STAT:OPER:COND?"), "1;1200000000;0")
        self.assertEqual(len(loaded_points(self.new_words())), 3)
        self.assertNoError()


    def test_lists_read_back_as_block_data(self):
        frequencies = [1e9 + 1000.5 * k for k in range(10000)]
        self.instrument.write_binary_values("LIST:FREQ ", frequencies, datatype="d", is_big_endian=True)
        self.instrument.write("LIST:DWEL 1 ms,2 ms,3 ms;POW 5,-1,-4;:FORM REAL,64")
        self.assertEqual(self.instrument.query("FORM?"), "REAL,64")
        self.assertEqual(self.instrument.query_binary_values("LIST:FREQ?", datatype="d", is_big_endian=True),
                         frequencies)
        self.instrument.write("FORM:BORD SWAP")
        self.assertEqual(self.instrument.query_binary_values("LIST:DWEL?", datatype="d"), [0.001, 0.002, 0.003])
        self.assertEqual(self.instrument.query_binary_values("LIST:POW?", datatype="d"), [5, -1, -4])
        # ASCii again, and *RST brings it back too.
        self.assertEqual(self.instrument.query("FORM ASC;:FORM?;:LIST:POW?"), "ASC;5,-1,-4")
        self.assertEqual(self.instrument.query("FORM:DATA REAL;*RST;:FORM?;:LIST:FREQ?"), "ASC;")
        for line, error in (("FORM REAL,32", -224), ("FORM ASC,8", -224), ("FORM BINARY", -224), ("FORM", -109)):
            with self.subTest(line=line):
                self.instrument.write(line)
                self.assertEqual(int(self.instrument.query("SYST:ERR?").split(",")[0]), error)
        self.assertEqual(self.instrument.query("FORM?"), "ASC")

    def test_ieee_488_2_details(self):
        cases = [
            # (line, answer, the errors it leaves)
            ("*OPT?;*STB?", "0;16", []),  # MAV while *OPT?'s answer waits to be read
            ("*SRE 16;*OPT?;*STB?;*SRE 0", "0;80", []),  # ... and MSS with it enabled
            ("*STB?", "0", []),
            ("*ESE 255.5", "", [-222]),  # rounded first: 256
            ("*ESE 254.5;*ESE?;*ESE 0.4;*ESE?", "255;0", []),
            ("SWE:POIN 0.4", "", [-222]),
            ("FREQ 1.5 MAHZ", "", [-222]),  # mega: 1.5 MHz is below the band
            ("FREQ 1500 MAHZ;FREQ?", "1500000000", []),
            ("FREQ 1500 MHZ;FREQ?;:SWE:DWEL 20 MS;DWEL?", "1500000000;0.02", []),
            ("*ESE #H20;*ESE?;*ESE #B101;*ESE?;*ESE #Q17;*ESE?", "32;5;15", []),
            ("*ESE #H100", "", [-222]),
            ("SWE:DWEL -0;DWEL?", "0", []),
        ]
        for line, answer, errors in cases:
            with self.subTest(line=line):
                self.instrument.write("*CLS;*ESE 0")
                if answer:
                    self.assertEqual(self.instrument.query(line), answer)
                else:
                    self.instrument.write(line)
                queue = self.instrument.query("SYST:ERR:ALL?")
                codes = [int(code) for code in re.findall(r'(-?\d+),"', queue) if code != "0"]
                self.assertEqual(codes, errors, queue)
        # The error text names the limits as sent, not as rounded internally.
        self.instrument.write("SWE:POIN 0")
        self.assertEqual(self.instrument.query("SYST:ERR?"), '-222,"Data out of range;0 outside 1 to 1000000"')

    def test_reset_and_self_test_in_a_sweep(self):
        other = self.manager.open_resource(self.server.resource_name(), read_termination="\n",
                                           write_termination="\n", timeout=5000)
        self.addCleanup(other.close)
        self.instrument.write("FREQ:MODE LIST;:LIST:FREQ 1 GHz,2 GHz;DWEL 100 s;:INIT")
        # The self-test cannot run in a sweep: no answer, a -221 only.
        self.assertEqual(self.instrument.query("*TST?;:FREQ:MODE?"), "LIST")
        self.assertEqual(self.instrument.query("SYST:ERR:ALL?"),
                         '-221,"Settings conflict;a sweep is running; the self-test cannot run"')
        # Another client's *RST ends the sweep: the armed *OPC is forgotten, not completed.
        self.assertEqual(self.instrument.query("*CLS;*OPC;*ESR?"), "0")
        other.write("*RST")
        self.assertEqual(other.query("*OPC?"), "1")
        self.assertEqual(self.instrument.query("*OPC?;*ESR?;*TST?"), "1;0;0")


class Lifetime(unittest.TestCase):
    def test_saved_states_outlive_the_server(self):
        import tempfile
        data = tempfile.TemporaryDirectory(prefix="vq5320-data-")
        self.addCleanup(data.cleanup)
        set_up = "SOUR2:FREQ 433.92 MHz;POW 2;:OUTP2 ON;:FREQ:MODE LIST;:LIST:FREQ 1 GHz,1.2 GHz;DWEL 5 ms"
        learned = {}
        for run in ("first", "second"):
            server = ServerProcess(environment={"XDG_DATA_HOME": data.name})
            self.addCleanup(server.close)
            manager = pyvisa.ResourceManager("@py")
            self.addCleanup(manager.close)
            instrument = manager.open_resource(server.resource_name(), read_termination="\n",
                                               write_termination="\n", timeout=5000)
            if run == "first":
                instrument.write(set_up)
                learned[run] = instrument.query("*LRN?")
                instrument.write("*SAV 0;*RST")
                self.assertEqual(instrument.query("LIST:POIN?"), "0")
            else:
                instrument.write("*RCL 0")
                learned[run] = instrument.query("*LRN?")
                self.assertEqual(instrument.query("SOUR2:FREQ?;:OUTP2?;:LIST:FREQ?"),
                                 "433920047.732697;1;1000000000,1200000000")
            self.assertEqual(instrument.query("SYST:ERR?"), '0,"No error"')
            instrument.close()
            self.assertEqual(server.stop(), 0)
        self.assertEqual(learned["first"], learned["second"])
        self.assertTrue(os.path.isfile(os.path.join(data.name, "vq5320", "scpi", "QM000001", "state0.scpi")))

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
                instrument.write("FREQ:MODE SWE;STAR 1 GHz;STOP 2 GHz;:SWE:POIN 1000;DWEL 10 ms;:INIT")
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
                self.assertTrue(result.stderr.startswith("vq5320_scpi: "), result.stderr)

    def test_help_names_the_environment_and_every_exit_code(self):
        import subprocess
        from server_process import SERVER
        result = subprocess.run([SERVER, "--help"], capture_output=True, text=True, timeout=10)
        self.assertEqual(result.returncode, 0, result.stderr)
        text = " ".join(result.stdout.split())
        for words in ("VQ5320_USB = d2xx, libftdi or simulator", "VQ5320_BUS = byte or frame", "--bus",
                      "0 stopped by Ctrl-C or SIGTERM", "1 the USB back end cannot be set up", "2 bad option",
                      "3 board not found", "4 board cannot be reset", "5 cannot listen",
                      "7 another program holds the board"):
            self.assertIn(words, text)


if __name__ == "__main__":
    unittest.main()
