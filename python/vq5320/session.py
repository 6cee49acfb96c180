"""One PyVISA session with the server, every line checked against its error queue."""

from __future__ import annotations

import re
from typing import Any, Callable, List, Optional, Sequence

import pyvisa
from pyvisa import constants

from .errors import Vq5320Error, Vq5320Timeout, parse_errors

# Follows each query line: its answer cannot be mistaken for a query's, so it
# shows whether the line before answered at all (a command error ends a line,
# its queries too) and how many errors the queue holds.
_CHECK = ":SYST:ERR:COUN?;:SYST:VERS?;*OPT?;:SYST:VERS?"
_CHECKED = re.compile(r"(\d+);1999\.0;0;1999\.0")


class Session:
    """Sends command and query lines and raises :class:`Vq5320Error` with the
    server's code and text for every one it refuses.

    Each line is followed at once by a line that asks for the error queue,
    and both are written before the first answer is read: the check costs no
    round trip of its own, and a line the server cut short at a command error
    (which answers nothing) never leaves the session waiting for its time-out."""

    def __init__(self, resource: Any, timeout: float) -> None:
        self.resource = resource
        self.resource.timeout = timeout * 1000
        self._closed = False

    @property
    def timeout(self) -> float:
        """The time-out of each answer, in seconds."""
        return float(self.resource.timeout) / 1000

    def close(self) -> None:
        if not self._closed:
            self._closed = True
            self.resource.close()

    def command(self, line: str) -> None:
        """Sends a line of commands (no queries) and raises if the server refused any of it."""
        self._write(line)
        self._check(line)

    def write_block(self, header: str, values: Sequence[float]) -> None:
        """Sends ``header`` with the values as one block of big-endian doubles."""
        self._guard(lambda: self.resource.write_binary_values(header, values, datatype="d", is_big_endian=True),
                    header)
        self._check(header.strip())

    def query(self, line: str, answers: Optional[int] = 1, timeout: Optional[float] = None) -> List[str]:
        """Sends a line of queries and returns their answers (``answers`` of them,
        or as many as came when it is None). ``timeout`` (seconds) replaces the
        session's for this answer."""
        self._write(line)
        self._write(_CHECK)
        first = self._read(line, timeout)
        checked = _CHECKED.fullmatch(first)
        answer = None if checked else first
        if checked is None:
            checked = _CHECKED.fullmatch(self._read(line))
            if checked is None:
                self.close()
                raise Vq5320Error(None, "the answers came out of step; the session is closed", line)
        if int(checked.group(1)) > 0:
            self._check(line)
        if answer is None:
            raise Vq5320Error(None, "no answer: the line held no query", line)
        parts = answer.split(";")
        if answers is not None and len(parts) != answers:
            raise Vq5320Error(None, "%d answers where %d were asked for: %r" % (len(parts), answers, answer), line)
        return parts

    def _check(self, line: str) -> None:
        self._write("SYST:ERR:ALL?")
        errors = parse_errors(self._read(line))
        if errors:
            code, text = errors[0]
            raise Vq5320Error(code, text, line, errors)

    def _write(self, line: str) -> None:
        self._guard(lambda: self.resource.write(line), line)

    def _read(self, line: str, timeout: Optional[float] = None) -> str:
        if timeout is None:
            return str(self._guard(self.resource.read, line))
        saved = self.resource.timeout
        self.resource.timeout = timeout * 1000
        try:
            return str(self._guard(self.resource.read, line))
        finally:
            if not self._closed:
                self.resource.timeout = saved

    def _guard(self, call: Callable[[], Any], line: str) -> Any:
        if self._closed:
            raise Vq5320Error(None, "the session is closed", line)
        try:
            return call()
        except pyvisa.errors.VisaIOError as error:
            if error.error_code != constants.StatusCode.error_timeout:
                raise
            # The late answer would be read as the next query's: the session
            # cannot be trusted any more.
            timeout = self.resource.timeout
            self.close()
            raise Vq5320Timeout(line, timeout) from None
