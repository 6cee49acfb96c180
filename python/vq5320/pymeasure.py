"""The VQ5320 as a PyMeasure instrument (PyMeasure 0.9, Debian's python3-pymeasure),
for procedures and PyMeasure's GUI like any generator::

    from vq5320.pymeasure import VQ5320

    gen = VQ5320("TCPIP::127.0.0.1::5025::SOCKET")
    gen.frequency = 1e9
    print(gen.frequency)   # the frequency reached, in Hz

Every setting is validated against the instrument's limits before it is sent,
and followed by a check of the error queue that raises :class:`Vq5320Error`."""

from __future__ import annotations

from typing import Any, List, Tuple

from pymeasure.instruments import Instrument
from pymeasure.instruments.validators import strict_discrete_set, strict_range

from .errors import Vq5320Error, parse_errors
from .instrument import DEFAULT_RESOURCE, POWER_STEPS

# The instrument's limits as its FREQ? MIN / MAX answer them; PyMeasure's
# validators are fixed when the class is made.
FREQUENCY_RANGE = (25e6, 6e9)
DWELL_RANGE = (0.0, 3600.0)
POINTS_RANGE = (1, 1000000)


def _channel_controls(number: int) -> Tuple[Any, Any, Any]:
    source = "SOUR%d:" % number
    frequency = Instrument.control(
        source + "FREQ?", source + "FREQ %.17g",
        """Channel %d's frequency in Hz (25 MHz to 6 GHz): set the target, read the
        frequency reached.""" % number,
        validator=strict_range, values=FREQUENCY_RANGE, check_set_errors=True,
    )
    power = Instrument.control(
        source + "POW?", source + "POW %d",
        """Channel %d's output level in dBm: +5, +2, -1 or -4.""" % number,
        validator=strict_discrete_set, values=list(POWER_STEPS), get_process=int, check_set_errors=True,
    )
    output = Instrument.control(
        "OUTP%d?" % number, "OUTP%d %%d" % number,
        """Whether channel %d's output is on (bool).""" % number,
        validator=strict_discrete_set, values={True: 1, False: 0}, map_values=True, check_set_errors=True,
    )
    return frequency, power, output


class VQ5320(Instrument):  # type: ignore[misc]  # PyMeasure 0.9 has no type hints
    """A VQ5320 served by ``vq5320_scpi``. ``adapter`` is a VISA resource string
    (the raw socket ``TCPIP::host::5025::SOCKET`` or a VXI-11 ``INSTR``) or a
    PyMeasure adapter; with a string, ``visa_library`` defaults to "@py"."""

    frequency, power, output_enabled = _channel_controls(1)
    ch2_frequency, ch2_power, ch2_output_enabled = _channel_controls(2)

    reference = Instrument.control(
        "ROSC:SOUR?", "ROSC:SOUR %s",
        """The reference: "internal" or "external" (a change resets the board and
        restores both channels).""",
        validator=strict_discrete_set, values={"internal": "INT", "external": "EXT"}, map_values=True,
        check_set_errors=True,
    )
    sweep_start = Instrument.control(
        "FREQ:STAR?", "FREQ:STAR %.17g", """Channel 1's sweep start in Hz.""",
        validator=strict_range, values=FREQUENCY_RANGE, check_set_errors=True,
    )
    sweep_stop = Instrument.control(
        "FREQ:STOP?", "FREQ:STOP %.17g", """Channel 1's sweep stop in Hz.""",
        validator=strict_range, values=FREQUENCY_RANGE, check_set_errors=True,
    )
    sweep_points = Instrument.control(
        "SWE:POIN?", "SWE:POIN %d", """Channel 1's sweep points.""",
        validator=strict_range, values=POINTS_RANGE, get_process=int, check_set_errors=True,
    )
    sweep_dwell = Instrument.control(
        "SWE:DWEL?", "SWE:DWEL %.17g", """Channel 1's time at each sweep point, in seconds.""",
        validator=strict_range, values=DWELL_RANGE, check_set_errors=True,
    )
    sweep_running = Instrument.measurement(
        "STAT:OPER:COND?", """Whether a sweep runs (or waits for a trigger).""",
        get_process=lambda condition: bool(int(condition) & 8),
    )

    def __init__(self, adapter: Any = DEFAULT_RESOURCE, name: str = "VQ5320 RF synthesizer",
                 **kwargs: Any) -> None:
        if isinstance(adapter, str):
            kwargs.setdefault("visa_library", "@py")
            kwargs.setdefault("read_termination", "\n")
            kwargs.setdefault("write_termination", "\n")
            kwargs.setdefault("timeout", 5000)
        super().__init__(adapter, name, includeSCPI=True, **kwargs)
        self.write("*CLS")

    def check_errors(self) -> List[Tuple[int, str]]:
        """Raises :class:`Vq5320Error` with the server's first error (and all of
        them in ``errors``) when its queue holds any; returns [] otherwise."""
        errors = parse_errors(self.ask("SYST:ERR:ALL?"))
        if errors:
            raise Vq5320Error(errors[0][0], errors[0][1], "", errors)
        return errors

    def reset(self) -> None:
        """Ends a sweep and resets the board (internal reference, outputs off, +5 dBm)."""
        self.write("*RST")
        self.check_errors()

    def start_sweep(self) -> None:
        """One pass of channel 1's linear sweep as set by the sweep_ controls."""
        self.write("SOUR2:FREQ:MODE CW;:FREQ:MODE SWE;:TRIG:SOUR IMM;:INIT")
        self.check_errors()

    def wait_for_sweep(self) -> None:
        """Returns once the sweep has ended (``*OPC?``), within the adapter's time-out."""
        self.ask("*OPC?")

    def abort(self) -> None:
        """Ends the sweep after the point being loaded."""
        self.write("ABOR")
        self.check_errors()

    def shutdown(self) -> None:
        """Switches both outputs off."""
        self.write("OUTP1 OFF;:OUTP2 OFF")
        self.check_errors()
        super().shutdown()
