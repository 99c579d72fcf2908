"""The names a user writes and the values the driver takes for them: the one table of the
package, with the names of the command-line program."""
import numbers
from typing import Any, Optional

from . import units


class Choice:
    """One set of names, each standing for the driver's value; names match in any case."""

    def __init__(self, what, pairs):
        self.what = what
        self.pairs = tuple(pairs)
        self._values = {name.lower() if isinstance(name, str) else name: value for name, value in self.pairs}

    def names(self) -> list:
        """The names, in the driver's order."""
        return [name for name, _ in self.pairs]

    def value(self, name: Any, argument: str) -> Any:
        """The driver's value for a name (any case); argument names it in the error."""
        if isinstance(name, numbers.Integral) and not isinstance(name, bool):
            name = int(name)  # numpy integers too
        if isinstance(name, bool) or not isinstance(name, (str, int)):
            raise TypeError(f"{argument}: expected {self.what}, not {type(name).__name__}")
        key = name.lower() if isinstance(name, str) else name
        if key not in self._values:
            raise ValueError(f"{argument}: {name!r} is not one of " + ", ".join(map(str, self.names())))
        return self._values[key]

    def name_of(self, value: Any) -> Any:
        """The name of a driver's value (None when it has none)."""
        for name, v in self.pairs:
            if v == value:
                return name
        return None


class MeasuredChoice(Choice):
    """Names that stand for a quantity ("500us", "4V"): the name, or the quantity as a number or
    a text in any notation of units, chooses; a quantity between two is refused with the nearest
    named, never rounded."""

    def __init__(self, what, unit, rows):
        rows = tuple(rows)  # (name, quantity in the unit, the driver's value)
        super().__init__(what, ((name, value) for name, _, value in rows))
        self.unit = unit
        self._quantities = tuple((quantity, value) for _, quantity, value in rows)

    def value(self, name: Any, argument: str) -> Any:
        """The driver's value for a name or a quantity (a number, or a text with its unit)."""
        if isinstance(name, str) and name.strip().lower() in self._values:
            return self._values[name.strip().lower()]
        if isinstance(name, bool) or not isinstance(name, (str, numbers.Real)):
            raise TypeError(f"{argument}: expected {self.what} or a number of {self.unit}, not {type(name).__name__}")
        try:
            quantity = units.real(name, argument, self.unit)
        except ValueError:
            raise ValueError(f"{argument}: {name!r} is not one of " + ", ".join(self.names())) from None
        for known, value in self._quantities:
            if abs(quantity - known) <= 1e-9 * abs(known):
                return value
        below = [(known, value) for known, value in self._quantities if known < quantity]
        above = [(known, value) for known, value in self._quantities if known > quantity]
        nearest = [self.name_of(v) for _, v in (below[-1:] + above[:1])]
        raise ValueError(f"{argument}: {units.engineering(quantity, self.unit)} is not an allowed value "
                         f"(nearest: {' or '.join(nearest)}); choose one of " + ", ".join(self.names()))

    def quantity_of(self, value: Any) -> Optional[float]:
        """The quantity the driver's value stands for, in the unit."""
        for known, v in self._quantities:
            if v == value:
                return known
        return None


_NS, _US, _MS, _S = 1e-9, 1e-6, 1e-3, 1.0

# Index i is the driver's timebase i. Each row: the name, its number, the unit of the number
# (seconds), which is also the unit the driver takes the pre-trigger in.
TIMEBASE_ROWS = (
    ("1ns", 1, _NS), ("2ns", 2, _NS), ("5ns", 5, _NS), ("10ns", 10, _NS), ("25ns", 25, _NS),
    ("50ns", 50, _NS), ("125ns", 125, _NS), ("250ns", 250, _NS), ("500ns", 500, _NS),
    ("1us", 1, _US), ("2.5us", 2.5, _US), ("5us", 5, _US), ("10us", 10, _US), ("25us", 25, _US),
    ("50us", 50, _US), ("100us", 100, _US), ("200us", 200, _US), ("500us", 500, _US),
    ("1ms", 1, _MS), ("2ms", 2, _MS), ("5ms", 5, _MS), ("10ms", 10, _MS), ("20ms", 20, _MS),
    ("50ms", 50, _MS), ("100ms", 100, _MS), ("200ms", 200, _MS), ("500ms", 500, _MS),
    ("1s", 1, _S), ("2s", 2, _S), ("5s", 5, _S), ("10s", 10, _S), ("20s", 20, _S),
    ("50s", 50, _S), ("100s", 100, _S), ("200s", 200, _S),
)
TIMEBASES = MeasuredChoice("a timebase name", "s",
                           ((row[0], units.parse(row[0], "s"), i) for i, row in enumerate(TIMEBASE_ROWS)))
PRETRIGGER_DIVISIONS = (-10.0, 25.0)  # the trigger position's window, in timebases

# Index i is the driver's range i (peak to peak).
_RANGE_NAMES = ("20mV", "40mV", "80mV", "160mV", "400mV", "800mV", "1.6V", "4V", "8V", "16V", "40V", "80V",
                "160V", "400V", "800V", "1.6kV", "4kV", "8kV")
RANGES = MeasuredChoice("a range name", "V", ((name, units.parse(name, "V"), i) for i, name in enumerate(_RANGE_NAMES)))
# The largest offset (volts, either sign) each range takes, by range index.
OFFSET_LIMITS = (0.08, 0.08, 0.4, 0.4, 2.0, 2.0, 2.5, 12.5, 12.5, 64.0, 64.0, 64.0, 640.0, 640.0, 640.0,
                 6400.0, 6400.0, 6400.0)
# Probe factor: the lowest and highest range index it allows.
PROBE_WINDOWS = {1: (0, 11), 10: (3, 14), 100: (6, 17), 1000: (9, 17)}

COUPLINGS = Choice("a coupling name", (("ac", 0), ("dc", 1), ("gnd", 2)))

# Index i is the driver's measurement i, with its unit; phase is taken to the other input.
MEASUREMENT_ROWS = (
    ("min", "V"), ("max", "V"), ("ptp", "V"), ("low", "V"), ("high", "V"), ("ampl", "V"), ("rms", "V"),
    ("mean", "V"), ("rise-overshoot", "%"), ("fall-overshoot", "%"), ("rise-time", "s"), ("fall-time", "s"),
    ("pwidth", "s"), ("nwidth", "s"), ("period", "s"), ("freq", "Hz"), ("duty", "%"), ("pulses", ""),
    ("phase", "°"))
MEASUREMENTS = Choice("a measurement name", ((row[0], i) for i, row in enumerate(MEASUREMENT_ROWS)))

# The edge trigger's sources: the inputs, the two further traces and the mains line.
EDGE_SOURCES = Choice("a trigger source", ((1, 0), (2, 1), (3, 2), (4, 3), ("line", 4)))
INPUTS = Choice("an input number", ((1, 1), (2, 2)))
SLOPES = Choice("a slope name", (("falling", 0), ("rising", 1)))
TRIGGER_COUPLINGS = Choice("a trigger coupling name",
                           (("ac", 0), ("dc", 1), ("lf-reject", 2), ("hf-reject", 3)))
TRIGGER_MODES = Choice("a trigger mode", (("continuous", 0), ("auto", 1), ("single", 2)))
PULSE_COMPARISONS = Choice("a pulse comparison", (("equal", 0), ("greater", 1), ("less", 2)))
VIDEO_STANDARDS = Choice("a number of lines per frame", ((525, 0), (625, 1)))
VIDEO_POLARITIES = Choice("a polarity", (("positive", 0), ("negative", 1)))
CURSOR_MODES = Choice("a cursor mode", (("off", 0), ("two", 1), ("phase", 2)))

# The driver's windows for the numbers it takes, inclusive: (lowest, highest, unit). The package
# checks them first so that its message names the Python argument and its unit.
LIMITS = {
    "level": (-800.0, 800.0, "V"),
    "holdoff": (4e-8, 10.5, "s"),
    "width": (1e-8, 10.5, "s"),
    "delay": (2e-8, 10.5, "s"),
    "events": (3, 16384, ""),
    "line": (1, 625, ""),
    "hysteresis": (0, 3, ""),
    "cursor": (0.0, 2000.0, ""),
    "bandwidth": (0.0, 1e9, "Hz"),
}
