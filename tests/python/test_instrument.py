"""The vq5320 package against the real server on a simulated board, through
PyVISA's raw socket: settings, refusals, sweeps, lists and bus triggers."""

import socket
import threading
import time

import pytest

import vq5320
from conftest import loaded_points

# The board's phase detector runs at 10 MHz; the fraction's modulus is in R1.
PFD_HZ = 10e6


def board_frequency(words, channel="CH1"):
    """The frequency the board's latched words make on a channel, decoded from
    the capture on its own (the divider from R4, N and F from R0, the modulus from R1)."""
    registers = {}
    for word in words:
        name, register, value = word.split()
        if name == channel:
            registers[register] = int(value, 16)
    divider = 1 << ((registers["R4"] >> 20) & 7)
    integer = (registers["R0"] >> 15) & 0xFFFF
    fraction = (registers["R0"] >> 3) & 0xFFF
    modulus = (registers["R1"] >> 3) & 0xFFF
    return PFD_HZ * (integer + fraction / modulus) / divider


def test_identity_reset_and_reference(gen, server):
    assert gen.identity == "Quellmar,VQ5320,QM000001," + server_version()
    gen.ch1.output = True
    gen.reference = "external"
    assert gen.reference == "external"
    assert gen.ch1.output is True, "a reference change restores the outputs"
    gen.reset()
    assert (gen.reference, gen.ch1.output, gen.ch1.power, gen.ch1.frequency) == ("internal", False, 5, 2e9)
    with pytest.raises(ValueError, match="'internal' or 'external'"):
        gen.reference = "EXT"


def server_version():
    from server_process import VERSION

    return VERSION


@pytest.mark.parametrize("number", [1, 2])
def test_each_channel_sets_frequency_power_and_output(gen, server, number):
    channel = gen.channel(number)
    other = gen.channel(3 - number)
    assert channel is (gen.ch1 if number == 1 else gen.ch2)
    untouched = (other.frequency, other.power, other.output)
    channel.frequency = 433.92e6
    # The frequency reached, not the number sent; the board's words agree.
    assert channel.frequency == 433920047.732697
    assert board_frequency(server.capture_log(), "CH%d" % number) == pytest.approx(433920047.732697, abs=1e-3)
    channel.power = -1
    channel.output = True
    assert (channel.power, channel.output) == (-1, True)
    assert (other.frequency, other.power, other.output) == untouched, "the other channel untouched"
    channel.output = False
    assert channel.output is False
    with pytest.raises(ValueError, match="channels 1 and 2"):
        gen.channel(3)


def test_limits_come_from_the_server(gen):
    assert gen.limits == vq5320.Limits((25e6, 6e9), (-4, 5), (0, 3600), (1, 1000000), (1, 5.975e9))
    gen.ch1.frequency = 25e6
    gen.ch1.frequency = 6e9
    assert gen.ch1.frequency == 6e9


@pytest.mark.parametrize(
    "action, message",
    [
        (lambda g: setattr(g.ch1, "frequency", 24.999999e6), "frequency 24999999.0 Hz is outside 25000000.0 to"),
        (lambda g: setattr(g.ch2, "frequency", 6.000001e9), "outside 25000000.0 to 6000000000.0 Hz"),
        (lambda g: setattr(g.ch1, "power", 3), "power 3.0 dBm: the steps are \\+5, \\+2, -1 and -4 dBm"),
        (lambda g: setattr(g.ch1, "power", 5.5), "the steps are"),
        (lambda g: setattr(g.ch1, "power", -5), "the steps are"),
        (lambda g: g.sweep(1e9, 2e9, points=2, dwell=3601), "dwell 3601.0 s is outside 0.0 to 3600.0 s"),
        (lambda g: g.sweep(1e9, 2e9, points=1000001), "points 1000001.0  is outside"),
        (lambda g: g.sweep(1e9, 2e9, step=0.5), "step 0.5 Hz is outside"),
        (lambda g: g.sweep(1e9, 7e9, points=2), "stop 7000000000.0 Hz is outside"),
        (lambda g: g.run_list([], 0), "the list is empty"),
        (lambda g: g.run_list([1e9] * 10001, 0), "10001 list points: a list holds at most 10000"),
        (lambda g: g.run_list([1e9, 7e9], 0), "list frequency 7000000000.0 Hz"),
        (lambda g: g.run_list([1e9, 2e9], [0.1, 0.2, 0.3]), "3 dwell values for 2 list points"),
        (lambda g: g.run_list([1e9, 2e9], 0.1, [5, 3]), "power 3.0 dBm"),
    ],
)
def test_values_outside_the_limits_are_refused_before_anything_is_sent(gen, server, action, message):
    before = server.capture_log()
    settings = gen.query("FREQ?;:SOUR2:FREQ?;:FREQ:MODE?;:LIST:POIN?;:SWE:POIN?")
    with pytest.raises(vq5320.LimitError, match=message):
        action(gen)
    assert gen.query("FREQ?;:SOUR2:FREQ?;:FREQ:MODE?;:LIST:POIN?;:SWE:POIN?") == settings
    assert server.capture_log() == before
    assert gen.query("SYST:ERR:COUN?") == ["0"], "nothing reached the server"


@pytest.mark.parametrize(
    "line, code, text",
    [
        ("FREQ 1", -222, "Data out of range;1 outside 25000000 to 6000000000"),
        ("BOGUS", -113, "Undefined header;BOGUS"),
        ("SOUR2:FREQ 1 GHz;OUTP ON", -113, "Undefined header;OUTP (after the path SOUR2)"),
        ("*TRG", -211, "Trigger ignored"),
        ("FREQ:MODE LIST;:INIT", -221, "Settings conflict"),
    ],
)
def test_a_refused_command_raises_the_servers_code_and_text_at_once(gen, line, code, text):
    started = time.monotonic()
    with pytest.raises(vq5320.Vq5320Error) as refused:
        gen.write(line)
    assert time.monotonic() - started < 1.0, "no wait for a time-out"
    assert refused.value.code == code
    assert refused.value.text.startswith(text)
    assert refused.value.command == line
    assert str(refused.value).startswith("%d, %s" % (code, text))
    # The queue was emptied: the next command is not blamed for this one.
    gen.ch1.frequency = 1e9


@pytest.mark.parametrize("line", ["BOGUS?", "FREQ?;BOGUS?", "SOUR3:FREQ?"])
def test_a_refused_query_raises_at_once_and_the_session_stays_in_step(gen, line):
    started = time.monotonic()
    with pytest.raises(vq5320.Vq5320Error) as refused:
        gen.query(line)
    assert time.monotonic() - started < 1.0, "no wait for a time-out"
    assert refused.value.code in (-113, -114)
    assert gen.query("FREQ?;POW?") == ["2000000000", "5"]
    assert gen.identity.startswith("Quellmar,VQ5320,")


def test_every_error_a_line_leaves_is_carried(gen):
    with pytest.raises(vq5320.Vq5320Error) as refused:
        gen.write("FREQ 1;POW 3")
    assert [code for code, _ in refused.value.errors] == [-222, -222]
    with pytest.raises(ValueError, match="send it with query"):
        gen.write("FREQ?")


def test_pint_quantities_are_converted():
    pint = pytest.importorskip("pint")
    units = pint.UnitRegistry()
    assert vq5320.units.magnitude(2.4 * units.GHz, "Hz") == 2.4e9
    assert vq5320.units.magnitude(10 * units.ms, "s") == 0.01
    assert vq5320.units.magnitude(units.Quantity(-1, "dBm"), "dBm") == -1
    with pytest.raises(pint.DimensionalityError):
        vq5320.units.magnitude(3 * units.ms, "Hz")


def test_pint_quantities_reach_the_board(gen):
    pint = pytest.importorskip("pint")
    units = pint.UnitRegistry()
    gen.ch2.frequency = 433.92 * units.MHz
    gen.ch2.power = units.Quantity(2, "dBm")
    assert (gen.ch2.frequency, gen.ch2.power) == (433920047.732697, 2)
    gen.run_list([1, 1.1] * units.GHz, 5 * units.ms, start_now=False)
    assert gen.query("LIST:FREQ?;DWEL?") == ["1000000000,1100000000", "0.005"]
    with pytest.raises(vq5320.LimitError):
        gen.ch1.frequency = 7 * units.GHz


def test_a_sweep_runs_and_wait_returns_at_its_end(gen, server):
    seen = len(server.capture_log())
    gen.sweep(1e9, 1.1e9, points=11, dwell=0.02)
    assert gen.sweep_state == "running"
    assert 0.0 <= gen.progress < 1.0
    started = time.monotonic()
    gen.wait()
    assert time.monotonic() - started > 0.05
    assert (gen.sweep_state, gen.progress) == ("idle", 1.0)
    # Points 1.00, 1.01, ... 1.10 GHz: N = 400, 404, ... 440 over the divider 4.
    words = server.capture_log()[seen:]
    assert loaded_points(words) == ["CH1 R0 0x%08X" % ((400 + 4 * k) << 15) for k in range(11)]
    assert gen.ch1.frequency == 1.1e9
    assert gen.query("FREQ:MODE?;:SOUR2:FREQ:MODE?;:SWE:SPAC?") == ["SWE", "CW", "LIN"]


def test_sweeps_by_step_downwards_logarithmic_and_in_passes(gen, server):
    gen.sweep(1.1e9, 1e9, step=20e6, dwell=0, passes=3)
    assert gen.sweep_state == "idle", "several passes return after the last"
    assert gen.ch1.frequency == 1e9
    assert gen.query(":STAT:OPER:EVEN?") == ["8"]
    gen.ch2.sweep(100e6, 1e9, points=3, dwell=0, log=True)
    gen.wait()
    assert gen.ch2.frequency == pytest.approx(1e9, abs=1e3)
    assert gen.query("SOUR2:FREQ:MODE?;:FREQ:MODE?;:SOUR2:SWE:SPAC?") == ["SWE", "CW", "LOG"]
    for bad, message in ((dict(), "either points or step"), (dict(points=3, step=1e6), "either points or step"),
                         (dict(step=1e6, log=True), "set by points"), (dict(points=2.5), "whole number"),
                         (dict(points=2, passes=0), "passes")):
        with pytest.raises(ValueError, match=message):
            gen.sweep(1e9, 2e9, **bad)


def test_continuous_sweep_abort_and_the_waits_that_would_never_end(gen):
    gen.sweep(1e9, 2e9, points=100, dwell=0.01, passes=None)
    assert gen.sweep_state == "running"
    with pytest.raises(vq5320.Vq5320Error, match="continuous sweep never ends"):
        gen.wait()
    with pytest.raises(vq5320.Vq5320Error) as refused:
        gen.ch1.frequency = 1e9
    assert refused.value.code == -221
    gen.abort()
    assert gen.query("*OPC?") == ["1"]
    assert gen.sweep_state == "idle"
    gen.run_list([1e9, 2e9], 0, start_now=False)
    gen.arm()
    with pytest.raises(vq5320.Vq5320Error, match="waits for bus triggers"):
        gen.wait()
    gen.abort()


def test_a_10000_point_list_goes_as_block_data(gen, server):
    frequencies = [1e9 + 1000.5 * k for k in range(10000)]
    dwells = [0.0001 * (k % 3) for k in range(10000)]
    started = time.monotonic()
    gen.run_list(frequencies, dwells, start_now=False)
    sent = time.monotonic() - started
    print("10000-point list with its dwells sent and checked in %.3f s" % sent)
    assert gen.query("LIST:POIN?") == ["10000"]
    assert [float(v) for v in gen.query("LIST:FREQ?")[0].split(",")] == frequencies
    assert [float(v) for v in gen.query("LIST:DWEL?")[0].split(",")] == pytest.approx(dwells, abs=1e-12)
    gen.run_list([1e9 + 1000 * k for k in range(10000)], 0)
    gen.wait()
    assert len(loaded_points(server.capture_log())) >= 10000
    assert gen.ch1.frequency == pytest.approx(1e9 + 9999000, abs=5e3)


def test_list_powers_per_point_and_kept(gen):
    gen.run_list([1e9, 2e9], [0.001, 0.002], [5, -4])
    gen.wait()
    assert gen.query("LIST:POW?;DWEL?") == ["5,-4", "0.001,0.002"]
    assert gen.ch1.power == -4
    gen.ch1.power = 2
    # Without powers the list keeps the channel's level, even after a list that had some.
    gen.run_list([1e9, 2e9], 0.001)
    gen.wait()
    assert (gen.ch1.power, gen.query("LIST:POW?")) == (2, ["2"])


def test_a_bus_triggered_list_of_5_points_each_checked_on_the_board(gen, server):
    targets = [1e9, 433.92e6, 2.4e9, 5.99e9, 25e6]
    gen.ch1.output = True
    gen.run_list(targets, 0, start_now=False)
    gen.arm()
    assert gen.sweep_state == "waiting for trigger"
    for count, target in enumerate(targets, 1):
        seen = len(server.capture_log())
        gen.trigger()
        words = server.capture_log()[seen:]
        # trigger() returns with the point in place: one point's six words.
        assert len(words) == 6, words
        reached = gen.ch1.frequency
        assert target <= reached < target + 5e3
        assert board_frequency(server.capture_log()) == pytest.approx(reached, abs=1e-3)
        assert gen.progress == pytest.approx(count / 5)
    # The server ends the sweep just after the last point's trigger returns.
    gen.wait()
    assert gen.sweep_state == "idle"
    with pytest.raises(vq5320.Vq5320Error) as refused:
        gen.trigger()
    assert refused.value.code == -211


def silent_server():
    """A TCP server that accepts and never answers."""
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    connections = []

    def accept():
        try:
            connections.append(listener.accept()[0])
        except OSError:
            pass

    threading.Thread(target=accept, daemon=True).start()
    return listener, connections


def test_a_time_out_raises_with_a_hint_and_closes_the_session():
    listener, connections = silent_server()
    try:
        started = time.monotonic()
        with pytest.raises(vq5320.Vq5320Timeout, match="no answer to '\\*CLS' within 0.3 s: is the server running"):
            vq5320.Vq5320("TCPIP::127.0.0.1::%d::SOCKET" % listener.getsockname()[1], timeout=0.3)
        assert time.monotonic() - started < 3
    finally:
        listener.close()
        for connection in connections:
            connection.close()


def test_a_time_out_in_a_session_closes_it(server):
    gen = vq5320.open(server.resource_name(), timeout=0.5)
    gen.sweep(1e9, 2e9, points=100, dwell=0.05)
    with pytest.raises(vq5320.Vq5320Timeout) as timed_out:
        gen.wait(timeout=0.2)
    assert isinstance(timed_out.value, TimeoutError)
    with pytest.raises(vq5320.Vq5320Error, match="the session is closed"):
        gen.ch1.frequency = 1e9
    gen.close()
    with vq5320.open(server.resource_name()) as again:
        again.abort()
        assert again.query("*OPC?") == ["1"]


def test_a_callers_resource_manager_is_used_and_left_open(server):
    import pyvisa

    manager = pyvisa.ResourceManager("@py")
    try:
        with vq5320.Vq5320(server.resource_name(), resource_manager=manager) as gen:
            gen.ch1.frequency = 1e9
        with pytest.raises(vq5320.Vq5320Error, match="the session is closed"):
            gen.ch1.frequency = 2e9
        with manager.open_resource(server.resource_name(), read_termination="\n", write_termination="\n") as raw:
            assert raw.query("FREQ?") == "1000000000"
    finally:
        manager.close()
