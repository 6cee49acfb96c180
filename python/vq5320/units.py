"""Plain numbers in hertz, seconds and dBm, or pint quantities converted to them."""

from __future__ import annotations

from typing import Any, Iterable, List, Union

# A plain number, or a pint quantity (anything with m_as(), pint's conversion to a magnitude).
Value = Union[float, int, Any]


def magnitude(value: Value, unit: str) -> float:
    """The value in ``unit`` ("Hz", "s" or "dBm") as a float; a pint quantity
    is converted (``2.4 * ureg.GHz`` gives 2.4e9), a plain number taken as it is."""
    convert = getattr(value, "m_as", None)
    if convert is not None:
        return float(convert(unit))
    if isinstance(value, bool) or not isinstance(value, (int, float)):
        try:
            return float(value)
        except (TypeError, ValueError):
            raise TypeError("%r is not a number of %s" % (value, unit)) from None
    return float(value)


def magnitudes(values: Union[Value, Iterable[Value]], unit: str) -> List[float]:
    """A list of floats in ``unit`` from a sequence of numbers or quantities, or
    from one pint quantity that holds an array."""
    convert = getattr(values, "m_as", None)
    if convert is not None:
        converted = convert(unit)
        return [float(v) for v in (converted if hasattr(converted, "__iter__") else [converted])]
    return [magnitude(v, unit) for v in values]  # type: ignore[union-attr]
