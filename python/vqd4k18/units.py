"""Numbers with units: values read back carry their unit, and settings take a number or a text
such as "500us", "500 us", "500µs" or "4V"."""
import decimal
import math
import numbers
import re
from typing import Optional, Union

# The SI prefixes a user writes, to their powers of ten; "u" and "µ" (either code point) alike.
_PREFIXES = {"p": -12, "n": -9, "u": -6, "µ": -6, "μ": -6, "m": -3, "": 0, "k": 3, "M": 6, "G": 9}
_ENGINEERING = {-12: "p", -9: "n", -6: "µ", -3: "m", 0: "", 3: "k", 6: "M", 9: "G"}
_NUMBER_WITH_UNIT = re.compile(r"\s*([-+]?(?:\d+\.?\d*|\.\d+)(?:[eE][-+]?\d+)?)\s*([pnuµμmkMG]?)([A-Za-z%°]*)\s*")

Number = Union[int, float, "numbers.Real"]


class Quantity(float):
    """A float with its unit ("V", "s", "Hz", "%", "°" or "" for a count), shown in engineering
    notation: Quantity(0.0005, "s") is 500 µs. Arithmetic gives plain floats."""

    __slots__ = ("unit",)

    def __new__(cls, value: float, unit: str) -> "Quantity":
        quantity = super().__new__(cls, value)
        quantity.unit = unit
        return quantity

    def __repr__(self) -> str:
        return engineering(float(self), self.unit)

    __str__ = __repr__

    def __reduce__(self):
        return (Quantity, (float(self), self.unit))


def engineering(value: float, unit: str) -> str:
    """value in engineering notation with up to four significant digits: 0.0005, "s" -> "500 µs"."""
    if not math.isfinite(value) or value == 0 or not unit or unit in ("%", "°") or not 1e-12 <= abs(value) < 1e12:
        return f"{value:.4g} {unit}".rstrip()
    power = 3 * math.floor(math.log10(abs(value)) / 3)
    mantissa = value / 10.0 ** power
    if abs(float(f"{mantissa:.4g}")) >= 1000 and power < 9:  # 999.99 rounds up into the next prefix
        power += 3
        mantissa = value / 10.0 ** power
    return f"{mantissa:.4g} {_ENGINEERING[power]}{unit}"


def real(value: object, argument: str, unit: str) -> float:
    """A number in the unit (volts, seconds, ...) from a Python or numpy number or a text with
    an optional SI prefix and the unit: "500us", "500 µs", "0.5", "4V"."""
    if isinstance(value, str):
        parsed = parse(value, unit)
        if parsed is None:
            example = f'for example 0.5, "500m{unit}" or "500 m{unit}"' if unit else "for example 3"
            raise ValueError(f"{argument}: {value!r} is not a number{' of ' + unit if unit else ''} ({example})")
        return parsed
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{argument}: expected a number, not {type(value).__name__}")
    number = float(value)
    if not math.isfinite(number):
        raise ValueError(f"{argument}: {number} is not a finite number")
    return number


def parse(text: str, unit: str) -> Optional[float]:
    """The number a text writes in the unit, or None when it writes none (or another unit)."""
    match = _NUMBER_WITH_UNIT.fullmatch(text)
    if match is None:
        return None
    digits, prefix, written_unit = match.groups()
    if written_unit and written_unit.lower() != unit.lower():
        return None
    if not written_unit and prefix and unit:
        return None  # "500u" without its unit reads as nothing the user meant for sure
    number = float(decimal.Decimal(digits).scaleb(_PREFIXES[prefix]))  # one rounding: "1.6k" is 1600.0
    return number if math.isfinite(number) else None
