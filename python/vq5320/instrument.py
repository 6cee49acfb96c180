"""The VQ5320 as a Python object: its two channels, sweeps, lists and bus triggers."""

from __future__ import annotations

import time
from dataclasses import dataclass
from types import TracebackType
from typing import Any, Iterable, List, Optional, Tuple, Type, Union

import pyvisa

from .errors import LimitError, Vq5320Error
from .session import Session
from .units import Value, magnitude, magnitudes

DEFAULT_RESOURCE = "TCPIP::127.0.0.1::5025::SOCKET"
# The board's four output levels; the server knows no query that lists them.
POWER_STEPS: Tuple[int, ...] = (5, 2, -1, -4)
# The most points a list holds (the server's limit; it has no query for it).
MAX_LIST_POINTS = 10000


@dataclass(frozen=True)
class Limits:
    """The instrument's limits, as its ``MINimum``/``MAXimum`` queries answer them."""

    frequency: Tuple[float, float]
    power: Tuple[float, float]
    dwell: Tuple[float, float]
    points: Tuple[int, int]
    step: Tuple[float, float]

    _QUERY = ("FREQ? MIN;FREQ? MAX;:POW? MIN;POW? MAX;:SWE:DWEL? MIN;DWEL? MAX;"
              "POIN? MIN;POIN? MAX;STEP? MIN;STEP? MAX")

    @classmethod
    def read(cls, session: Session) -> "Limits":
        v = [float(x) for x in session.query(cls._QUERY, 10)]
        return cls((v[0], v[1]), (v[2], v[3]), (v[4], v[5]), (int(v[6]), int(v[7])), (v[8], v[9]))


def _number(value: float) -> str:
    # repr gives the shortest text that reads back as the same double.
    return repr(float(value))


def _within(name: str, value: float, bounds: Tuple[float, float], unit: str) -> float:
    if not (bounds[0] <= value <= bounds[1]):
        raise LimitError("%s %s %s is outside %s to %s %s" % (name, _number(value), unit, _number(bounds[0]),
                                                             _number(bounds[1]), unit))
    return value


class Channel:
    """One output channel (``gen.ch1``, ``gen.ch2`` or ``gen.channel(n)``)."""

    def __init__(self, instrument: "Vq5320", number: int) -> None:
        self._instrument = instrument
        self.number = number

    def __repr__(self) -> str:
        return "<vq5320 channel %d>" % self.number

    @property
    def _source(self) -> str:
        return ":SOUR%d:" % self.number

    @property
    def frequency(self) -> float:
        """The frequency in Hz. Setting it loads the first setting at or above
        the target; reading it gives the frequency reached (during a sweep, the
        point loaded last)."""
        return float(self._instrument._query(self._source + "FREQ?")[0])

    @frequency.setter
    def frequency(self, value: Value) -> None:
        hertz = _within("frequency", magnitude(value, "Hz"), self._instrument.limits.frequency, "Hz")
        self._instrument._command(self._source + "FREQ " + _number(hertz))

    @property
    def power(self) -> int:
        """The output level in dBm: one of +5, +2, -1 and -4."""
        return int(self._instrument._query(self._source + "POW?")[0])

    @power.setter
    def power(self, value: Value) -> None:
        self._instrument._command(self._source + "POW %d" % _power_step(value))

    @property
    def output(self) -> bool:
        """Whether the output is switched on."""
        return self._instrument._query(":OUTP%d?" % self.number)[0] == "1"

    @output.setter
    def output(self, on: bool) -> None:
        self._instrument._command(":OUTP%d %s" % (self.number, "ON" if on else "OFF"))

    def sweep(self, start: Value, stop: Value, *, points: Optional[int] = None, step: Optional[Value] = None,
              dwell: Value = 0.01, log: bool = False, passes: Optional[int] = 1, start_now: bool = True) -> None:
        """Sweeps from ``start`` to ``stop`` (Hz; a stop below the start sweeps down)
        in ``points`` points or by ``step`` Hz, ``dwell`` seconds at each point,
        linearly or (``log=True``, by points only) logarithmically.

        ``passes=1`` starts one pass and returns (``wait()`` waits for its end);
        ``passes=None`` sweeps until ``abort()``; ``passes=n`` runs n passes and
        returns after the last. ``start_now=False`` only sets the sweep up, for
        ``arm()`` and bus triggers."""
        _check_passes(passes)
        limits = self._instrument.limits
        first = _within("start", magnitude(start, "Hz"), limits.frequency, "Hz")
        last = _within("stop", magnitude(stop, "Hz"), limits.frequency, "Hz")
        seconds = _within("dwell", magnitude(dwell, "s"), limits.dwell, "s")
        if (points is None) == (step is None):
            raise ValueError("give either points or step")
        if points is None:
            if log:
                raise ValueError("a logarithmic sweep is set by points, not by step")
            by = "STEP " + _number(_within("step", magnitude(step, "Hz"), limits.step, "Hz"))
            count = int(abs(last - first) // magnitude(step, "Hz")) + 1
        else:
            count = int(_within("points", float(points), (float(limits.points[0]), float(limits.points[1])), ""))
            if count != points:
                raise ValueError("points must be a whole number, not %r" % points)
            by = "POIN %d" % count
        self._instrument._take_sweep(self.number)
        self._instrument._command(
            "%sFREQ:MODE SWE;STAR %s;STOP %s;%sSWE:%s;DWEL %s;SPAC %s;DIR UP" % (
                self._source, _number(first), _number(last), self._source, by, _number(seconds),
                "LOG" if log else "LIN"))
        self._instrument._configured(self.number, count)
        if start_now:
            self._instrument._run(passes)

    def run_list(self, frequencies: Union[Iterable[Value], Any], dwell: Union[Value, Iterable[Value]],
                 powers: Optional[Union[Value, Iterable[Value]]] = None, *, passes: Optional[int] = 1,
                 start_now: bool = True) -> None:
        """Steps through ``frequencies`` (Hz, up to 10000), ``dwell`` seconds at
        each (one for all, or one per point), at ``powers`` dBm (one for all, one
        per point, or None to keep the channel's). The lists go as block data.
        ``passes`` and ``start_now`` as in :meth:`sweep`."""
        _check_passes(passes)
        limits = self._instrument.limits
        hertz = magnitudes(frequencies, "Hz")
        if not hertz:
            raise LimitError("the list is empty")
        if len(hertz) > MAX_LIST_POINTS:
            raise LimitError("%d list points: a list holds at most %d" % (len(hertz), MAX_LIST_POINTS))
        for value in hertz:
            _within("list frequency", value, limits.frequency, "Hz")
        seconds = _per_point("dwell", dwell, "s", len(hertz))
        for value in seconds:
            _within("list dwell", value, limits.dwell, "s")
        levels = None if powers is None else [_power_step(p) for p in _per_point("power", powers, "dBm", len(hertz))]
        self._instrument._take_sweep(self.number)
        self._instrument._command(self._source + "FREQ:MODE LIST;" + self._source + "SWE:DIR UP")
        self._instrument._session.write_block(self._source + "LIST:FREQ ", hertz)
        self._instrument._session.write_block(self._source + "LIST:DWEL ", seconds)
        if levels is None:
            # The server cannot empty a power list once set: one that an earlier
            # list left behind is replaced by the channel's level now.
            if self._instrument._query(self._source + "LIST:POW?")[0]:
                self._instrument._command("%sLIST:POW %d" % (self._source, self.power))
        else:
            self._instrument._session.write_block(self._source + "LIST:POW ", levels)
        self._instrument._configured(self.number, len(hertz))
        if start_now:
            self._instrument._run(passes)


def _check_passes(passes: Optional[int]) -> None:
    if passes is not None and (isinstance(passes, bool) or passes < 1 or int(passes) != passes):
        raise ValueError("passes is a whole number from 1, or None for sweeping until abort()")


def _power_step(value: Value) -> int:
    level = magnitude(value, "dBm")
    for step in POWER_STEPS:
        if level == step:
            return step
    raise LimitError("power %s dBm: the steps are +5, +2, -1 and -4 dBm" % _number(level))


def _per_point(name: str, values: Any, unit: str, count: int) -> List[float]:
    if getattr(values, "m_as", None) is not None and not hasattr(values.m_as(unit), "__iter__"):
        return [magnitude(values, unit)]
    if isinstance(values, (int, float)):
        return [float(values)]
    listed = magnitudes(values, unit)
    if len(listed) not in (1, count):
        raise LimitError("%d %s values for %d list points: give one for all or one per point"
                         % (len(listed), name, count))
    return listed


class Vq5320:
    """A VQ5320 served by ``vq5320_scpi``, through PyVISA.

    ``resource`` is any VISA resource string that reaches the server: its raw
    socket ``TCPIP::host::5025::SOCKET`` or a VXI-11 ``TCPIP::host::INSTR``.
    ``visa_library`` picks PyVISA's back end ("@py" is PyVISA-py; "" the
    system's VISA). ``timeout`` bounds each answer, in seconds. Use it as a
    context manager, or call :meth:`close`::

        with vq5320.open() as gen:
            gen.ch1.frequency = 2.4e9
    """

    def __init__(self, resource: str = DEFAULT_RESOURCE, *, visa_library: str = "@py", timeout: float = 5.0,
                 resource_manager: Optional[pyvisa.ResourceManager] = None) -> None:
        owned = resource_manager is None
        manager = resource_manager if resource_manager is not None else pyvisa.ResourceManager(visa_library)
        try:
            handle = manager.open_resource(resource, read_termination="\n", write_termination="\n")
        except Exception:
            if owned:
                manager.close()
            raise
        self._owned_manager = manager if owned else None
        self._session = Session(handle, timeout)
        self.resource_name = resource
        self.ch1 = Channel(self, 1)
        self.ch2 = Channel(self, 2)
        self._sweep_channel = 1
        self._points = 0
        self._triggers = 0
        self._started: Optional[float] = None
        self._bus = False
        try:
            # A fresh error queue, so that the first check sees only our own errors.
            self._command("*CLS")
            self.limits = Limits.read(self._session)
        except Exception:
            self.close()
            raise

    def __enter__(self) -> "Vq5320":
        return self

    def __exit__(self, kind: Optional[Type[BaseException]], value: Optional[BaseException],
                 traceback: Optional[TracebackType]) -> None:
        self.close()

    def close(self) -> None:
        """Closes the session (the board keeps its settings)."""
        self._session.close()
        if self._owned_manager is not None:
            self._owned_manager.close()
            self._owned_manager = None

    def channel(self, number: int) -> Channel:
        """Channel 1 or 2."""
        if number not in (1, 2):
            raise ValueError("the VQ5320 has channels 1 and 2, not %r" % number)
        return self.ch1 if number == 1 else self.ch2

    @property
    def identity(self) -> str:
        """The ``*IDN?`` answer: ``Quellmar,VQ5320,<serial>,<version>``."""
        return self._query("*IDN?")[0]

    def reset(self) -> None:
        """Ends a sweep and resets the board: internal reference, both outputs
        off, +5 dBm, 2 GHz, and the sweep settings to their defaults."""
        self._command("*RST")
        self._bus = False
        self._started = None

    @property
    def reference(self) -> str:
        """The reference: "internal" or "external". A change resets the board
        and restores both channels' frequency, power and output."""
        return "external" if self._query(":ROSC:SOUR?")[0] == "EXT" else "internal"

    @reference.setter
    def reference(self, source: str) -> None:
        words = {"internal": "INT", "external": "EXT"}
        if source not in words:
            raise ValueError("the reference is 'internal' or 'external', not %r" % source)
        self._command(":ROSC:SOUR " + words[source])

    def sweep(self, start: Value, stop: Value, *, channel: int = 1, **options: Any) -> None:
        """Channel ``channel``'s :meth:`Channel.sweep`."""
        self.channel(channel).sweep(start, stop, **options)

    def run_list(self, frequencies: Any, dwell: Any, powers: Any = None, *, channel: int = 1,
                 **options: Any) -> None:
        """Channel ``channel``'s :meth:`Channel.run_list`."""
        self.channel(channel).run_list(frequencies, dwell, powers, **options)

    @property
    def sweep_state(self) -> str:
        """"idle", "running", or "waiting for trigger" (a sweep armed for bus triggers)."""
        condition = int(self._query(":STAT:OPER:COND?")[0])
        if condition & 32:
            return "waiting for trigger"
        return "running" if condition & 8 else "idle"

    @property
    def progress(self) -> float:
        """How far the last sweep or list has come, from 0 to 1: the triggers sent
        of its points, or (timed by dwell) the time run of its length. The
        server has no query for the point it has reached."""
        state = self.sweep_state
        if self._started is None:
            return 0.0
        if state == "idle":
            return 1.0
        if self._bus:
            return min(1.0, self._triggers / self._points) if self._points else 0.0
        total = self._sweep_time()
        return 1.0 if total <= 0 else min(1.0, (time.monotonic() - self._started) / total)

    def wait(self, timeout: Optional[float] = None) -> None:
        """Returns once the running sweep has ended, waiting at most ``timeout``
        seconds (by default the sweep's length plus the session's time-out)."""
        if self._query(":INIT:CONT?")[0] == "1":
            raise Vq5320Error(None, "a continuous sweep never ends: abort() it", "*OPC?")
        if self.sweep_state == "waiting for trigger":
            raise Vq5320Error(None, "the sweep waits for bus triggers: trigger() each point, or abort() it", "*OPC?")
        if timeout is None:
            timeout = self._sweep_time() + self._session.timeout
        self._session.query("*OPC?", timeout=timeout)

    def abort(self) -> None:
        """Ends the sweep after the point being loaded (a continuous one too)."""
        self._command(":ABOR")

    def arm(self, passes: Optional[int] = 1) -> None:
        """Starts the sweep or list set up last (``start_now=False``) so that each
        :meth:`trigger` loads its next point."""
        self._command(":TRIG:SOUR BUS")
        self._run(passes, bus=True)

    def trigger(self) -> None:
        """A bus trigger: loads the next point of an armed sweep, and returns once
        it is in place."""
        self._command("*TRG")
        self._triggers += 1

    def write(self, line: str) -> None:
        """Sends a command line of one's own (no queries: see :meth:`query`),
        checked like the package's own."""
        if "?" in line:
            raise ValueError("%r holds a query: send it with query()" % line)
        self._command(line)

    def query(self, line: str) -> List[str]:
        """Sends a line of queries of one's own and returns their answers."""
        return self._query(line, None)

    # What the channels share.

    def _command(self, line: str) -> None:
        self._session.command(line)

    def _query(self, line: str, answers: Optional[int] = 1) -> List[str]:
        return self._session.query(line, answers)

    def _take_sweep(self, number: int) -> None:
        # One channel at a time may be in SWEep or LIST mode.
        other = 3 - number
        self._command(":SOUR%d:FREQ:MODE CW" % other)
        self._sweep_channel = number

    def _configured(self, number: int, points: int) -> None:
        self._sweep_channel = number
        self._points = points
        self._started = None

    def _sweep_time(self) -> float:
        return float(self._query(":SOUR%d:SWE:TIME?" % self._sweep_channel)[0])

    def _run(self, passes: Optional[int], bus: bool = False) -> None:
        _check_passes(passes)
        if bus and passes != 1:
            raise ValueError("a bus-triggered sweep runs one pass per arm()")
        if not bus:
            self._command(":TRIG:SOUR IMM")
        self._bus = bus
        self._triggers = 0
        self._started = time.monotonic()
        if passes is None:
            self._command(":INIT:CONT ON")
            return
        self._command(":INIT:CONT OFF;:INIT")
        if passes == 1:
            return
        # The server runs one pass per INITiate: the next starts once one has ended.
        for _ in range(int(passes) - 1):
            self.wait()
            self._started = time.monotonic()
            self._command(":INIT")
        self.wait()


def open(resource: str = DEFAULT_RESOURCE, **options: Any) -> Vq5320:  # noqa: A001 - as io.open
    """Opens a :class:`Vq5320` session; the same as calling the class."""
    return Vq5320(resource, **options)

