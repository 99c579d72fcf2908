"""The settings a Scope reads back and changes one at a time: for each, the command that sets it
alone, the query that asks it, and how a value is checked, sent and read.

The queries are beyond what the instrument documents: a Scope asks each at most once per
session with a short time-out, and a setting whose query goes unanswered stays unknown (None).
"""
from typing import Any, Callable, NamedTuple, Optional

from . import choices
from . import units


class Setting(NamedTuple):
    command: str  # {n}: the input number; {}: the value as sent
    query: str
    send: Callable[[Any], str]  # the value as the package keeps it -> its text in the command
    read: Callable[[str], Any]  # an answer -> the value as the package keeps it, or None


def _number(answer: str) -> Optional[float]:
    try:
        return float(answer.strip().split(";")[0])
    except ValueError:
        return None


def _range(answer: str) -> Optional[int]:
    try:
        return choices.RANGES.value(answer.strip().strip('"'), "answer")
    except ValueError:
        return None


def _timebase(answer: str) -> Optional[int]:
    seconds = _number(answer)
    if seconds is None:
        return None
    try:
        return choices.TIMEBASES.value(seconds, "answer")
    except ValueError:
        return None


def _probe(answer: str) -> Optional[int]:
    factor = _number(answer)
    return int(factor) if factor in choices.PROBE_WINDOWS else None


def _state(answer: str) -> Optional[bool]:
    value = _number(answer)
    return None if value not in (0.0, 1.0) else value == 1.0


def timebase_keyword(index: int) -> str:
    """The instrument's name of timebase index: 500 us is "500E-6", 2 s is "2"."""
    _, number, unit = choices.TIMEBASE_ROWS[index]
    exponent = {1e-9: "E-9", 1e-6: "E-6", 1e-3: "E-3", 1.0: ""}[unit]
    return f"{number:g}{exponent}"


def _real(value: float) -> str:
    return format(value, ".12g")  # the C locale's notation whatever the process locale


_COUPLING_KEYWORDS = {0: "AC", 1: "DC", 2: "GRO"}
_SLOPE_KEYWORDS = {0: "NEG", 1: "POS"}

CHANNEL = {
    "range": Setting("VOLT{n}:RANG:PTP {}", "VOLT{n}:RANG:PTP?", lambda i: choices.RANGES.name_of(i), _range),
    "coupling": Setting("INP{n}:COUP {}", "INP{n}:COUP?", _COUPLING_KEYWORDS.__getitem__,
                        lambda a: {"AC": 0, "DC": 1, "GRO": 2, "GROUND": 2}.get(a.strip().upper())),
    "probe": Setting("DISP:TRAC:Y:PDIV{n} {}", "DISP:TRAC:Y:PDIV{n}?", str, _probe),
    "offset": Setting("VOLT{n}:RANG:OFFS {}", "VOLT{n}:RANG:OFFS?", _real, _number),
    "bandwidth": Setting("BAND{n} {}", "BAND{n}?", _real, _number),
    "on": Setting("DISP:TRAC:STAT{n} {}", "DISP:TRAC:STAT{n}?", lambda on: "1" if on else "0", _state),
}
TIMEBASE = {
    "scale": Setting("DISP:TRAC:X:PDIV {}", "DISP:TRAC:X:PDIV?", timebase_keyword, _timebase),
    "position": Setting("SWE:OFFS:TIME {}", "SWE:OFFS:TIME?", _real, _number),
}
TRIGGER = {
    "level": Setting("TRIG:LEV {}", "TRIG:LEV?", _real, _number),
    "holdoff": Setting("TRIG:HOLD {}", "TRIG:HOLD?", _real, _number),
    "slope": Setting("TRIG:SEQ1:SLOP {}", "TRIG:SEQ1:SLOP?", _SLOPE_KEYWORDS.__getitem__,
                     lambda a: {"NEG": 0, "POS": 1}.get(a.strip().upper()[:3])),
}


def quantity(value: Optional[float], unit: str) -> Optional[units.Quantity]:
    return None if value is None else units.Quantity(value, unit)
