"""Drives a VQ5320 two-channel RF synthesizer board through its SCPI server
``vq5320_scpi`` with PyVISA::

    import vq5320

    with vq5320.open("TCPIP::127.0.0.1::5025::SOCKET") as gen:
        gen.ch1.frequency = 2.4e9
        gen.ch1.power = -1
        gen.ch1.output = True
        print(gen.ch1.frequency)   # the frequency reached, in Hz

A command the server refuses raises :class:`Vq5320Error` with its code and
text; a value outside the instrument's limits raises :class:`LimitError`
before anything is sent. ``vq5320.pymeasure.VQ5320`` is the PyMeasure
instrument."""

from .errors import LimitError, Vq5320Error, Vq5320Timeout
from .listfile import ListFile, read_list
from .instrument import DEFAULT_RESOURCE, MAX_LIST_POINTS, POWER_STEPS, Channel, Limits, Vq5320, open

__version__ = "1.0.0"

__all__ = [
    "DEFAULT_RESOURCE",
    "MAX_LIST_POINTS",
    "POWER_STEPS",
    "Channel",
    "LimitError",
    "ListFile",
    "Limits",
    "Vq5320",
    "Vq5320Error",
    "Vq5320Timeout",
    "open",
    "read_list",
]
