"""List files as the console tool reads them: one point a line, ``FREQ [DWELL] [POWER]``."""

from __future__ import annotations

import os
import re
from dataclasses import dataclass
from typing import List, Optional, Union

_NUMBER = r"[+-]?(?:\d+\.?\d*|\.\d+)(?:[eE][+-]?\d+)?"
_FREQUENCY = re.compile(r"(%s)\s*([kKMgG]?)(?:[hH][zZ])?" % _NUMBER)
_TIME = re.compile(r"(%s)\s*(us|\u00b5s|ms|s)?" % _NUMBER)
_LEVEL = re.compile(r"(%s)\s*[dD][bB][mM]" % _NUMBER)
_SCALE = {"": 1.0, "k": 1e3, "K": 1e3, "M": 1e6, "G": 1e9, "g": 1e9}
_TIME_SCALE = {None: 1.0, "s": 1.0, "ms": 1e-3, "us": 1e-6, "\u00b5s": 1e-6}
# The amplitude indices 0 to 3 as the console tool's CH1_AMP takes them.
_AMPLITUDES = (5, 2, -1, -4)


@dataclass
class ListFile:
    """A list file's points: frequencies in Hz, dwells in seconds and powers in
    dBm, one of each per point (None where a line gave no power and the
    file was read without a default one)."""

    frequencies: List[float]
    dwells: List[float]
    powers: Optional[List[int]]


def read_list(path: Union[str, "os.PathLike[str]"], dwell: float = 0.01, power: Optional[int] = None) -> ListFile:
    """Reads a list file: one point a line, ``FREQ [DWELL] [POWER]`` separated by
    blanks, ``#`` starts a comment, ``-`` as DWELL takes ``dwell``; a line
    without POWER takes ``power``. Frequencies take k, M or G and an optional
    Hz (``433.92M``, ``2.4GHz``); times us, ms or s; powers 0 to 3 (as the
    console tool's amplitudes) or a level in dBm (``-1dBm``). Raises ValueError
    naming the file and line of the first bad point."""
    frequencies: List[float] = []
    dwells: List[float] = []
    powers: List[Optional[int]] = []
    with open(path, encoding="utf-8-sig", newline=None) as lines:
        for number, line in enumerate(lines, 1):
            fields = line.split("#", 1)[0].split()
            if not fields:
                continue
            try:
                if len(fields) > 3:
                    raise ValueError("more than FREQ DWELL POWER")
                frequencies.append(_frequency(fields[0]))
                dwells.append(dwell if len(fields) < 2 or fields[1] == "-" else _time(fields[1]))
                powers.append(power if len(fields) < 3 else _power(fields[2]))
            except ValueError as error:
                raise ValueError("%s line %d: %s" % (path, number, error)) from None
    if any(p is None for p in powers):
        if any(p is not None for p in powers):
            raise ValueError("%s: some lines give a power and some do not; give a default power" % path)
        return ListFile(frequencies, dwells, None)
    return ListFile(frequencies, dwells, [int(p) for p in powers if p is not None])


def _frequency(text: str) -> float:
    match = _FREQUENCY.fullmatch(text)
    if match is None:
        raise ValueError("%r is not a frequency (a number, optionally with k, M or G and Hz)" % text)
    return float(match.group(1)) * _SCALE[match.group(2)]


def _time(text: str) -> float:
    match = _TIME.fullmatch(text)
    if match is None or float(match.group(1)) < 0:
        raise ValueError("%r is not a time (a number with us, ms or s, not below 0)" % text)
    return float(match.group(1)) * _TIME_SCALE[match.group(2)]


def _power(text: str) -> int:
    if text in ("0", "1", "2", "3"):
        return _AMPLITUDES[int(text)]
    match = _LEVEL.fullmatch(text)
    if match is not None and float(match.group(1)) in _AMPLITUDES:
        return int(float(match.group(1)))
    raise ValueError("%r is no amplitude (0 to 3, or +5, +2, -1 or -4 dBm)" % text)
