"""The exceptions the package raises, and the reading of the server's error queue."""

from __future__ import annotations

import re
from typing import List, Optional, Tuple

# One entry of SYSTem:ERRor:ALL?: a code and a quoted text in which a quote is doubled.
_ENTRY = re.compile(r'(-?\d+),"((?:[^"]|"")*)"')


class Vq5320Error(Exception):
    """The server refused a command: ``code`` and ``text`` are its error queue's
    first entry (``-222``, ``"Data out of range;..."``), ``errors`` every entry
    the command left, ``command`` what was sent."""

    def __init__(self, code: Optional[int], text: str, command: str = "",
                 errors: Optional[List[Tuple[int, str]]] = None) -> None:
        self.code = code
        self.text = text
        self.command = command
        self.errors = errors if errors is not None else ([] if code is None else [(code, text)])
        where = " (after %r)" % command if command and code is not None else ""
        super().__init__("%s%s%s" % ("" if code is None else "%d, " % code, text, where))


class Vq5320Timeout(Vq5320Error, TimeoutError):
    """No answer came within the session's time-out."""

    def __init__(self, command: str, timeout_ms: float) -> None:
        super().__init__(
            None,
            "no answer to %r within %g s: is the server running and reachable, and does a sweep "
            "still run (wait() waits as long as the sweep takes)? The session is closed, since a "
            "late answer would be taken for the next one's: open a new one" % (command, timeout_ms / 1000),
            command,
        )


class LimitError(ValueError):
    """A value outside the instrument's limits, refused before anything was sent."""


def parse_errors(answer: str) -> List[Tuple[int, str]]:
    """The entries of a SYSTem:ERRor:ALL? answer, leaving out ``0,"No error"``."""
    entries = [(int(code), text.replace('""', '"')) for code, text in _ENTRY.findall(answer)]
    if not entries and answer.strip():
        raise Vq5320Error(None, "the error queue answered %r" % answer, "SYST:ERR:ALL?")
    return [entry for entry in entries if entry[0] != 0]
