"""Scope: one session to one instrument, with methods and properties in the names a user reads."""
import ctypes
import datetime
import numbers
import os
import re
from typing import Any, Callable, Dict, List, Optional, Sequence, Tuple, Union

import numpy

from . import choices
from . import errors
from . import lib
from . import settings as setting_table
from . import units
from .caller import Caller
from .trace import Trace
from .units import Quantity

RESOURCE_VARIABLE = "VQD4K18_RESOURCE"
_ERROR_QUEUE_READS = 32  # the queue is bounded; further reads would only repeat 0
_CATALOG_ENTRY = re.compile(r'"([^",]*),[^,"]*,(\d+)"')
# An undocumented query waits this long for its answer: the main job never waits on one.
ASK_TIMEOUT_MS = 300
# A text answer longer than this is refused (a block answer has its own bound).
MAX_ANSWER_BYTES = 1 << 20
_BLOCK_START = re.compile(rb"(?:^|[;,\s])#[1-9]")  # a definite-length block: the answer, or a unit of it
_ESR_ERRORS = 0x30  # execution and command errors of the event status register

Path = Union[str, "os.PathLike[str]"]
Value = Union[str, float, int]


def _real(value: object, argument: str, unit: str = "") -> float:
    return units.real(value, argument, unit)


def _within(value: object, argument: str, limit: str) -> float:
    """A number inside the driver's window for it; the message names the argument and its unit."""
    lowest, highest, unit = choices.LIMITS[limit]
    number = _real(value, argument, unit)
    if not lowest <= number <= highest:
        raise ValueError(f"{argument}: {units.engineering(number, unit)} is outside "
                         f"{units.engineering(lowest, unit)} to {units.engineering(highest, unit)}")
    return number


def _integer(value: object, argument: str) -> int:
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{argument}: expected an integer, not {type(value).__name__}")
    return int(value)


def _integer_within(value: object, argument: str, limit: str) -> int:
    number = _integer(value, argument)
    lowest, highest, _ = choices.LIMITS[limit]
    if not lowest <= number <= highest:
        raise ValueError(f"{argument}: {number} is outside {lowest} to {highest}")
    return number


def _timeout_ms(seconds: object) -> int:
    value = _real(seconds, "timeout", "s")
    if not 0.001 <= value <= 3600:
        raise ValueError(f"timeout: {units.engineering(value, 's')} is outside 1 ms to 3600 s")
    return round(value * 1000)


def _flag(value: object, argument: str) -> int:
    if not isinstance(value, (bool, numpy.bool_)) and value not in (0, 1):
        raise TypeError(f"{argument}: expected True or False, not {value!r}")
    return 1 if value else 0


def _text(value: object, argument: str) -> bytes:
    """A text or path as the bytes the driver takes (a path as the file system names it)."""
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if not isinstance(value, str):
        raise TypeError(f"{argument}: expected a string, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{argument}: holds a NUL character")
    return os.fsencode(value)


def _without_line_end(text: str) -> str:
    return text.rstrip("\r\n")


def _probe_window(probe: int, sense: int) -> None:
    lowest, highest = choices.PROBE_WINDOWS[probe]
    if not lowest <= sense <= highest:
        raise ValueError(f"range {choices.RANGES.name_of(sense)} cannot be used with probe x{probe}: it allows "
                         f"{choices.RANGES.name_of(lowest)} to {choices.RANGES.name_of(highest)}")


def _offset_window(offset: float, sense: int) -> None:
    limit = choices.OFFSET_LIMITS[sense]
    if not -limit <= offset <= limit:
        raise ValueError(f"offset: {units.engineering(offset, 'V')} is outside "
                         f"{units.engineering(-limit, 'V')} to {units.engineering(limit, 'V')} "
                         f"for range {choices.RANGES.name_of(sense)}")


def _position_window(seconds: float, timebase: int) -> float:
    """The trigger position in the timebase's unit, as the driver takes it, inside its window."""
    name, number, unit = choices.TIMEBASE_ROWS[timebase]
    # Twelve digits drop the rounding of the division, so the window's ends stay inside it.
    in_unit = float(f"{seconds / unit:.12g}")
    low, high = (limit * number for limit in choices.PRETRIGGER_DIVISIONS)
    if not low <= in_unit <= high:
        raise ValueError(f"pretrigger: {units.engineering(seconds, 's')} is outside the window of timebase {name}: "
                         f"{units.engineering(low * unit, 's')} to {units.engineering(high * unit, 's')}")
    return in_unit


class ChannelSettings:
    """What shaped a channel's trace: its range, coupling and probe factor (None: unknown)."""

    __slots__ = ("range", "coupling", "probe")

    def __init__(self, range: Optional[str] = None, coupling: Optional[str] = None,  # noqa: A002
                 probe: Optional[int] = None):
        self.range, self.coupling, self.probe = range, coupling, probe

    def __repr__(self) -> str:
        return f"ChannelSettings(range={self.range!r}, coupling={self.coupling!r}, probe={self.probe!r})"


class Cursors:
    """The cursors of one trace: t1, t2, dt and tphase are positions across the screen (0 to
    2000), time1, time2, dtime and time_phase the same in seconds from the trigger point (None
    while the timebase is unknown), v1, v2, dv and vphase the levels there in volts. The phase
    cursor's values are None unless phase cursors are on."""

    __slots__ = ("t1", "t2", "dt", "tphase", "v1", "v2", "dv", "vphase", "time1", "time2", "dtime", "time_phase")
    READ_ORDER = __slots__[:8]  # the order readCursors writes them in

    def __init__(self, **values: Optional[float]):
        for name in self.__slots__:
            setattr(self, name, values.get(name))

    def __repr__(self) -> str:
        return "Cursors(" + ", ".join(f"{n}={getattr(self, n)!r}" for n in self.__slots__) + ")"


class _Group:
    """Settings read back and changed one at a time (scope.ch1, scope.timebase, scope.trigger)."""

    __slots__ = ("_scope",)
    _table: Dict[str, setting_table.Setting] = {}
    _number: Optional[int] = None

    def __init__(self, scope: "Scope"):
        self._scope = scope

    def _get(self, name: str) -> Any:
        return self._scope._setting(self._table[name], self._number)

    def _set(self, name: str, value: Any) -> None:
        self._scope._change(self._table[name], self._number, value)

    def __repr__(self) -> str:
        # No values: reading one may ask the instrument, which a repr must not.
        number = "" if self._number is None else f" {self._number}"
        return f"<vqd4k18.{type(self).__name__}{number} of {self._scope!r}>"


class Channel(_Group):
    """One input: `scope.ch1.range = "4V"` (or 4.0) sends only that change; reading a value
    answers what the instrument has (None: unknown)."""

    __slots__ = ("_number",)
    _table = setting_table.CHANNEL

    def __init__(self, scope: "Scope", number: int):
        super().__init__(scope)
        self._number = number

    @property
    def number(self) -> int:
        """The input number, 1 or 2."""
        return self._number

    @property
    def range(self) -> Optional[Quantity]:
        """Peak-to-peak range in volts: one of 20 mV to 8 kV as the probe allows ("4V" or 4.0)."""
        sense = self._get("range")
        return setting_table.quantity(choices.RANGES.quantity_of(sense) if sense is not None else None, "V")

    @range.setter
    def range(self, value: Value) -> None:
        sense = choices.RANGES.value(value, "range")
        probe = self._get("probe")
        if probe is not None:
            _probe_window(probe, sense)
        offset = self._get("offset")
        if offset is not None:
            _offset_window(offset, sense)
        self._set("range", sense)

    @property
    def coupling(self) -> Optional[str]:
        """Input coupling: "ac", "dc" or "gnd"."""
        index = self._get("coupling")
        return None if index is None else choices.COUPLINGS.name_of(index)

    @coupling.setter
    def coupling(self, value: str) -> None:
        self._set("coupling", choices.COUPLINGS.value(value, "coupling"))

    @property
    def probe(self) -> Optional[int]:
        """Probe factor: 1, 10, 100 or 1000."""
        return self._get("probe")

    @probe.setter
    def probe(self, value: int) -> None:
        probe = _integer(value, "probe")
        if probe not in choices.PROBE_WINDOWS:
            raise ValueError(f"probe: {probe} is not one of 1, 10, 100, 1000")
        sense = self._get("range")
        if sense is not None:
            _probe_window(probe, sense)
        self._set("probe", probe)

    @property
    def offset(self) -> Optional[Quantity]:
        """Vertical offset in volts, within the range's limit."""
        return setting_table.quantity(self._get("offset"), "V")

    @offset.setter
    def offset(self, value: Value) -> None:
        offset = _real(value, "offset", "V")
        sense = self._get("range")
        if sense is not None:
            _offset_window(offset, sense)
        self._set("offset", offset)

    @property
    def bandwidth(self) -> Optional[Quantity]:
        """Bandwidth limit in hertz (0: none)."""
        return setting_table.quantity(self._get("bandwidth"), "Hz")

    @bandwidth.setter
    def bandwidth(self, value: Value) -> None:
        self._set("bandwidth", _within(value, "bandwidth", "bandwidth"))

    @property
    def on(self) -> Optional[bool]:
        """Whether the channel's trace is shown (and can be read)."""
        return self._get("on")

    @on.setter
    def on(self, value: bool) -> None:
        self._set("on", bool(_flag(value, "on")))


class Timebase(_Group):
    """`scope.timebase.scale = "500us"` (or 500e-6) and `scope.timebase.position` (the trigger
    position in seconds) each send only that change. Calling it, `scope.timebase("500us",
    pretrigger=-0.001)`, sets both through the driver."""

    __slots__ = ()
    _table = setting_table.TIMEBASE

    def __call__(self, timebase: Value, pretrigger: Value = 0.0) -> None:
        """Sets the time per division (1 ns to 200 s: "500us", 500e-6) and the trigger position
        in seconds, from -10 to +25 divisions."""
        self._scope.set_timebase(timebase, pretrigger)

    @property
    def scale(self) -> Optional[Quantity]:
        """Time per division in seconds (1 ns to 200 s)."""
        index = self._get("scale")
        return setting_table.quantity(None if index is None else choices.TIMEBASES.quantity_of(index), "s")

    @scale.setter
    def scale(self, value: Value) -> None:
        index = choices.TIMEBASES.value(value, "scale")
        position = self._get("position")
        if position is not None:
            _position_window(position, index)
        self._set("scale", index)

    @property
    def position(self) -> Optional[Quantity]:
        """Trigger position in seconds, -10 to +25 divisions."""
        return setting_table.quantity(self._get("position"), "s")

    @position.setter
    def position(self, value: Value) -> None:
        seconds = _real(value, "position", "s")
        index = self._get("scale")
        if index is not None:
            _position_window(seconds, index)
        self._set("position", seconds)


class Trigger(_Group):
    """The edge trigger's level, hold-off and slope, each read back and changed alone;
    `scope.edge_trigger(...)` sets them all with the source, coupling and mode."""

    __slots__ = ()
    _table = setting_table.TRIGGER

    @property
    def level(self) -> Optional[Quantity]:
        """Trigger level in volts, -800 V to 800 V."""
        return setting_table.quantity(self._get("level"), "V")

    @level.setter
    def level(self, value: Value) -> None:
        self._set("level", _within(value, "level", "level"))

    @property
    def holdoff(self) -> Optional[Quantity]:
        """Hold-off in seconds, 40 ns to 10.5 s."""
        return setting_table.quantity(self._get("holdoff"), "s")

    @holdoff.setter
    def holdoff(self, value: Value) -> None:
        self._set("holdoff", _within(value, "holdoff", "holdoff"))

    @property
    def slope(self) -> Optional[str]:
        """"rising" or "falling"."""
        index = self._get("slope")
        return None if index is None else choices.SLOPES.name_of(index)

    @slope.setter
    def slope(self, value: str) -> None:
        self._set("slope", choices.SLOPES.value(value, "slope"))


class Scope:
    """An open session to one instrument, from vqd4k18.open(resource). Use it as a context
    manager, or call close().

    Settings that read back and change one at a time: ch1 and ch2 (Channel: range, coupling,
    probe, offset, bandwidth, on), timebase (Timebase: scale, position; callable to set both)
    and trigger (Trigger: level, holdoff, slope). Numbers take their unit's name or none:
    "500us", 500e-6, "4V", 4.0. Measurements come back as Quantity values with their unit.

    Safe to share between threads: each call, and each exchange of several calls, holds the
    Scope's lock; two Scopes run in parallel. Ctrl-C interrupts a waiting call at once; the
    session stays usable. session is the C handle, for vqd4k18.lib; last_status the last
    call's status (a warning when positive); timeout the I/O time-out in seconds."""

    __slots__ = ("session", "resource", "last_status", "ch1", "ch2", "trigger", "_timebase_group", "_caller",
                 "_known", "_unanswered", "_identity", "_driver", "_answer_room", "__weakref__")

    def __init__(self, session: int, resource: str, caller: Optional[Caller] = None):
        self.session = session
        self.resource = resource
        self.last_status = lib.VI_SUCCESS  # the last call's status: a warning when positive
        self.ch1, self.ch2 = Channel(self, 1), Channel(self, 2)
        self.trigger = Trigger(self)
        self._timebase_group = Timebase(self)
        self._caller = caller or Caller()
        self._caller.clear_line = self._clear_line
        self._known: Dict[Tuple[str, Optional[int]], Any] = {}  # settings this Scope set or asked
        self._unanswered: set = set()  # undocumented queries that got no answer: not asked again
        self._identity: Optional[str] = None
        self._driver: Optional[str] = None
        self._answer_room = (ctypes.c_ubyte * 0)()  # the room text answers are read into, under the lock

    # -- frame ---------------------------------------------------------------------------

    def _call(self, what: str, function: Callable[..., int], *args: Any,
              names: Sequence[Tuple[str, Any]] = ()) -> int:
        """One driver call on this session: a negative status raises, a warning is kept.
        names: the Python arguments (name, value) in the order of the C parameters after the
        session, so that a parameter status names the Python argument."""
        with self._caller.lock:
            if self.session == lib.VI_NULL:
                raise errors.Vqd4k18Error("the session is closed")
            status = self._caller.run(function, self.session, *args)
            self.last_status = status
            if status < lib.VI_SUCCESS:
                queue = self._error_queue() if status == lib.VQD4K18_ERROR_INSTRUMENT else ()
                raise errors.error_for(status, errors.message_of(status, self.session), what, queue,
                                       argument=errors.argument_of(status, names))
            return status

    def _error_queue(self) -> List[Tuple[int, str]]:
        entries = []
        code = ctypes.c_int32()
        text = ctypes.create_string_buffer(lib.VQD4K18_ERROR_QUERY_MESSAGE_SIZE)
        with self._caller.lock:
            for _ in range(_ERROR_QUEUE_READS):
                status = self._caller.run(lib.vqd4k18_errorQuery, self.session, ctypes.byref(code), text)
                if status < lib.VI_SUCCESS or code.value == 0:
                    break
                message = _without_line_end(text.value.decode("latin-1"))
                if len(message) >= 2 and message[0] == message[-1] == '"':
                    message = message[1:-1]
                entries.append((code.value, message))
        return entries

    def _clear_line(self) -> None:
        """Drops what a cut exchange left on the line, so the next call reads its own answer."""
        if self.session != lib.VI_NULL:
            lib.vqd4k18ext_clear(self.session)

    def close(self) -> None:
        """Closes the session. After an interrupted call the worker closes it once that call
        has ended; the caller does not wait."""
        with self._caller.lock:
            if self.session == lib.VI_NULL:
                return
            session, self.session = self.session, lib.VI_NULL
            status = self._caller.finish(lambda: lib.vqd4k18_close(session))
        if status is not None and status < lib.VI_SUCCESS:
            raise errors.error_for(status, errors.message_of(status), "closing the session")

    def __enter__(self) -> "Scope":
        return self

    def __exit__(self, *exc: Any) -> None:
        self.close()

    def __repr__(self) -> str:
        return f"<vqd4k18.Scope {self.resource!r} session {self.session}>"

    # -- settings read back --------------------------------------------------------------

    def _forget_settings(self) -> None:
        self._known.clear()

    def _setting(self, setting: setting_table.Setting, number: Optional[int]) -> Any:
        """A setting as this Scope set it, else as the instrument answers (asked once)."""
        key = (setting.command, number)
        with self._caller.lock:
            if key not in self._known:
                answer = self._ask(setting.query.format(n=number))
                self._known[key] = None if answer is None else setting.read(answer)
            return self._known[key]

    def _change(self, setting: setting_table.Setting, number: Optional[int], value: Any) -> None:
        """Sends one setting alone, then checks that the instrument took it."""
        command = setting.command.format(setting.send(value), n=number)
        key = (setting.command, number)
        with self._caller.exchange():
            self._known.pop(key, None)
            self._send(command)
            self._check_status(f"setting {command}")
            self._known[key] = value

    def _check_status(self, what: str) -> None:
        answer = self._exchange("*ESR?", MAX_ANSWER_BYTES)
        try:
            register = int(answer.strip())
        except ValueError:
            raise errors.error_for(lib.VQD4K18_ERROR_INTERPRETING_RESPONSE,
                                   errors.message_of(lib.VQD4K18_ERROR_INTERPRETING_RESPONSE), what) from None
        if register & _ESR_ERRORS:
            status = lib.VQD4K18_ERROR_INSTRUMENT
            raise errors.error_for(status, errors.message_of(status, self.session), what, self._error_queue())

    def _ask(self, query: str) -> Optional[str]:
        """An undocumented query: asked with a short time-out, at most once per session when
        it goes unanswered; None then."""
        if query in self._unanswered:
            return None
        with self._caller.exchange():
            previous = self._timeout_ms()
            try:
                self._set_timeout_ms(ASK_TIMEOUT_MS)
                try:
                    return self._exchange(query, MAX_ANSWER_BYTES)
                except errors.DriverError:
                    self._unanswered.add(query)
            finally:
                self._set_timeout_ms(previous)
            # A command the instrument did not know set an error bit that the next operation's
            # status check would report as its own: read the register away.
            self._clear_line()
            try:
                self._exchange("*ESR?", MAX_ANSWER_BYTES)
            except errors.DriverError:
                pass
            return None

    def _trace_settings(self, number: int) -> Tuple[ChannelSettings, Optional[str], Optional[float]]:
        channel = (self.ch1, self.ch2)[number - 1]
        sense = channel._get("range")
        coupling = channel._get("coupling")
        timebase = self._timebase_group._get("scale")
        return (ChannelSettings(None if sense is None else choices.RANGES.name_of(sense),
                                None if coupling is None else choices.COUPLINGS.name_of(coupling), channel._get("probe")),
                None if timebase is None else choices.TIMEBASES.name_of(timebase),
                self._timebase_group._get("position"))

    # -- time-outs -----------------------------------------------------------------------

    def _timeout_ms(self) -> int:
        milliseconds = lib.ViUInt32()
        self._call("reading the time-out", lib.vqd4k18ext_getTimeout, ctypes.byref(milliseconds))
        return milliseconds.value

    def _set_timeout_ms(self, milliseconds: int) -> None:
        self._call("setting the time-out", lib.vqd4k18ext_setTimeout, milliseconds,
                   names=(("timeout", milliseconds),))

    @property
    def timeout(self) -> float:
        """The session's I/O time-out in seconds: how long a read waits for the instrument's
        answer (4 s after opening; the driver raises it for its own long transfers)."""
        return self._timeout_ms() / 1000.0

    @timeout.setter
    def timeout(self, seconds: Value) -> None:
        self._set_timeout_ms(_timeout_ms(seconds))

    # -- utility -------------------------------------------------------------------------

    def reset(self) -> None:
        """Puts the instrument into the driver's default state."""
        self._forget_settings()
        self._call("resetting the instrument", lib.vqd4k18_reset)

    def identity(self) -> str:
        """The instrument's *IDN? answer."""
        return self._revisions()[1]

    def driver_revision(self) -> str:
        """The driver's revision text."""
        return self._revisions()[0]

    def _revisions(self) -> Tuple[str, str]:
        driver = ctypes.create_string_buffer(lib.VQD4K18_DRIVER_REVISION_SIZE)
        instrument = ctypes.create_string_buffer(lib.VQD4K18_INSTRUMENT_REVISION_SIZE)
        self._call("asking the revisions", lib.vqd4k18_revisionQuery, driver, instrument)
        return driver.value.decode("latin-1"), _without_line_end(instrument.value.decode("latin-1"))

    def self_test(self) -> Tuple[int, str]:
        """Runs the instrument's self-test: (result code, message); 0 is a pass."""
        result = ctypes.c_int16()
        message = ctypes.create_string_buffer(lib.VQD4K18_SELF_TEST_MESSAGE_SIZE)
        self._call("running the self-test", lib.vqd4k18_selfTest, ctypes.byref(result), message)
        return result.value, message.value.decode("latin-1")

    def errors(self) -> List[Tuple[int, str]]:
        """Empties the instrument's error queue: a list of (code, message)."""
        return self._error_queue()

    def write(self, command: str) -> None:
        """Sends one command; a carriage return is added unless it ends with a line end. What
        it changes is asked of the instrument again when next needed."""
        with self._caller.lock:
            self._forget_settings()
            self._send(command)

    def query(self, command: str, *, max_bytes: int = MAX_ANSWER_BYTES) -> str:
        """Sends one command and returns its text answer without the line end. An answer longer
        than max_bytes, or one that is a binary block (use query_binary), is read away and
        refused; the session then goes on with the next answer."""
        with self._caller.exchange():
            self._forget_settings()
            return self._exchange(command, _integer(max_bytes, "max_bytes"))

    def _exchange(self, command: str, max_bytes: int) -> str:
        with self._caller.exchange():
            self._send(command)
            return self._read_text(max_bytes)

    def _read_response(self, max_bytes: int) -> Tuple[bytes, slice]:
        """One whole answer as it came, bounded in room (max_bytes) and time (the session's
        time-out), a block in it read by its length; and where its content lies in it."""
        if max_bytes < 1:
            raise ValueError(f"max_bytes: {max_bytes} is not a positive number of bytes")
        with self._caller.lock:
            if len(self._answer_room) < max_bytes:  # kept: a query needs no fresh megabyte
                self._answer_room = (ctypes.c_ubyte * max_bytes)()
            buffer = self._answer_room
            got, reason, offset, length = lib.ViUInt32(), ctypes.c_int32(), lib.ViUInt32(), lib.ViUInt32()
            status = self._call("reading the answer", lib.vqd4k18ext_readResponse, buffer, max_bytes, 0,
                                ctypes.byref(got), ctypes.byref(reason), ctypes.byref(offset), ctypes.byref(length))
            if status == lib.VI_SUCCESS_MAX_CNT or reason.value == lib.VQD4K18EXT_READ_COUNT:
                raise errors.Vqd4k18Error(f"the answer goes on past {got.value} bytes: stopped reading it "
                                          f"(max_bytes={max_bytes}) and read the rest away")
            return bytes(memoryview(buffer)[:got.value]), slice(offset.value, offset.value + length.value)

    def _read_text(self, max_bytes: int) -> str:
        answer, content = self._read_response(max_bytes)
        if _BLOCK_START.search(answer):
            self._clear_line()  # a block after a header's space is not one the read knows as such
            raise errors.Vqd4k18Error("the answer holds a binary block: read it with query_binary(); "
                                      "it was read away")
        return answer[content].decode("latin-1")

    def query_binary(self, command: str, *, max_bytes: int = lib.VQD4K18_TRACE_SAMPLES * 4 + 300) -> bytes:
        """Sends a query whose answer is one definite-length block ("#" n, n digits of length,
        the data) and returns the data, read by the block's own length; what closes the answer
        is read away. A block longer than max_bytes is read away and refused."""
        room = _integer(max_bytes, "max_bytes")
        if room < 1:
            raise ValueError(f"max_bytes: {room} is not a positive number of bytes")
        buffer = (ctypes.c_ubyte * room)()
        length = lib.ViUInt32()
        with self._caller.exchange():
            self._forget_settings()
            self._send(command)
            try:
                self._call("reading a block answer", lib.vqd4k18ext_readBlock, buffer, room, ctypes.byref(length))
            except errors.DriverError as error:
                if length.value > room:
                    raise errors.DriverError(error.status, f"the block holds {length.value} bytes, more than "
                                             f"max_bytes={room}; it was read away", error.what) from None
                raise
        return bytes(memoryview(buffer)[:length.value])

    def query_binary_values(self, command: str, datatype: str = "f", is_big_endian: bool = False,
                            container: Callable[[Any], Any] = list) -> Any:
        """query_binary, its data taken as numbers of one struct format letter ("b", "B", "h",
        "H", "i", "I", "l", "L", "q", "Q", "f", "d"), in container (list, numpy.array, ...)."""
        kinds = {"b": "i1", "B": "u1", "h": "i2", "H": "u2", "i": "i4", "I": "u4", "l": "i4", "L": "u4",
                 "q": "i8", "Q": "u8", "f": "f4", "d": "f8"}
        if datatype not in kinds:
            raise ValueError(f"datatype: {datatype!r} is not one of " + ", ".join(kinds))
        dtype = numpy.dtype((">" if is_big_endian else "<") + kinds[datatype])
        data = self.query_binary(command)
        if len(data) % dtype.itemsize:
            raise errors.Vqd4k18Error(f"the block's {len(data)} bytes are not a whole number of {datatype!r} values")
        values = numpy.frombuffer(data, dtype=dtype)
        return values.copy() if container is numpy.array or container is numpy.asarray else container(values.tolist())

    def write_raw(self, data: bytes) -> None:
        """Sends bytes exactly as given (a NUL or a carriage return is data; nothing is added)."""
        if not isinstance(data, (bytes, bytearray, memoryview)):
            raise TypeError(f"data: expected bytes, not {type(data).__name__}")
        payload = bytes(data)
        buffer = (ctypes.c_ubyte * max(len(payload), 1)).from_buffer_copy(payload or b"\0")
        written = lib.ViUInt32()
        with self._caller.lock:
            self._forget_settings()
            self._call("writing to the instrument", lib.vqd4k18ext_write, buffer, len(payload), ctypes.byref(written))

    def read_raw(self, size: Optional[int] = None) -> bytes:
        """Reads what the instrument sends, every byte kept: without size, one whole answer as it
        came, its line end included (a block in it read by its length; at most 1 MiB); with
        size, exactly size bytes, a carriage return being data (fewer only when the time-out
        passes first, which raises InstrumentTimeout)."""
        if size is None:
            return self._read_response(MAX_ANSWER_BYTES)[0]
        count = _integer(size, "size")
        if count < 1:
            raise ValueError(f"size: {count} is not a positive number of bytes")
        buffer = (ctypes.c_ubyte * count)()
        got, reason = lib.ViUInt32(), ctypes.c_int32()
        self._call("reading from the instrument", lib.vqd4k18ext_read, buffer, count, 1, ctypes.byref(got),
                   ctypes.byref(reason))
        return bytes(memoryview(buffer)[:got.value])

    def clear(self) -> None:
        """Device clear: drops whatever waits on the line and what the instrument has not read,
        so the next query gets its own answer."""
        with self._caller.lock:
            self._call("clearing the instrument", lib.vqd4k18ext_clear)

    def _send(self, command: str) -> None:
        data = _text(command, "command")
        if not data.endswith((b"\r", b"\n")):
            data += b"\r"
        self._call("writing to the instrument", lib.vqd4k18_writeInstrData, data)

    # -- channels and timebase -----------------------------------------------------------

    def channel(self, input: int, range: Value = "800mV", coupling: str = "dc",  # noqa: A002
                probe: int = 1, offset: Value = 0.0, bandwidth: Value = 0.0, on: bool = True) -> None:
        """Sets up input 1 or 2 in one call: range (peak to peak, "20mV" to "8kV" or a number of
        volts, as the probe allows), coupling "ac", "dc" or "gnd", probe factor 1, 10, 100 or
        1000, offset in volts, bandwidth limit in hertz (0: none), and whether its trace is
        shown. Every setting is sent: to change one alone use scope.ch1.range and the like."""
        number = choices.INPUTS.value(input, "input")
        sense = choices.RANGES.value(range, "range")
        coupling_value = choices.COUPLINGS.value(coupling, "coupling")
        probe = _integer(probe, "probe")
        if probe not in choices.PROBE_WINDOWS:
            raise ValueError(f"probe: {probe} is not one of 1, 10, 100, 1000")
        _probe_window(probe, sense)
        offset_volts = _real(offset, "offset", "V")
        _offset_window(offset_volts, sense)
        shown = _flag(on, "on")
        band = _within(bandwidth, "bandwidth", "bandwidth")
        names = (("input", input), ("on", on), ("coupling", coupling), ("probe", probe), ("range", range),
                 ("offset", offset), ("bandwidth", bandwidth))
        values = {"range": sense, "coupling": coupling_value, "probe": probe, "offset": offset_volts,
                  "bandwidth": band, "on": bool(shown)}
        with self._caller.lock:
            for name in values:
                self._known.pop((setting_table.CHANNEL[name].command, number), None)
            self._call(f"setting up input {number}", lib.vqd4k18_verticalSetup, number, shown, coupling_value, probe,
                       sense, offset_volts, band, names=names)
            for name, value in values.items():
                self._known[(setting_table.CHANNEL[name].command, number)] = value

    @property
    def timebase(self) -> Timebase:
        """The horizontal settings: scope.timebase.scale, scope.timebase.position; calling
        scope.timebase("500us", pretrigger=-0.001) sets both."""
        return self._timebase_group

    def set_timebase(self, timebase: Value, pretrigger: Value = 0.0) -> None:
        """Sets the time per division (1 ns to 200 s: "500us", 500e-6) and the trigger position
        in seconds, from -10 to +25 divisions."""
        index = choices.TIMEBASES.value(timebase, "timebase")
        seconds = _real(pretrigger, "pretrigger", "s")
        in_unit = _position_window(seconds, index)
        unit = choices.TIMEBASE_ROWS[index][2]
        keys = [(setting_table.TIMEBASE[name].command, None) for name in ("scale", "position")]
        with self._caller.lock:
            for key in keys:
                self._known.pop(key, None)
            self._call("setting the timebase", lib.vqd4k18_horizontalSetup, index, in_unit,
                       names=(("timebase", timebase), ("pretrigger", pretrigger)))
            self._known[keys[0]], self._known[keys[1]] = index, in_unit * unit

    # -- triggers and acquisition --------------------------------------------------------

    def edge_trigger(self, source: Union[int, str] = 1, slope: str = "rising", level: Value = 0.0,
                     coupling: str = "ac", holdoff: Value = 4e-8, hysteresis: bool = False,
                     mode: str = "auto") -> None:
        """The edge trigger and the trigger mode ("continuous", "auto" or "single"), which the
        other triggers then use. source: input 1 or 2, trace 3 or 4, or "line"; level in volts
        (-800 V to 800 V); holdoff in seconds (40 ns to 10.5 s); coupling "ac", "dc",
        "lf-reject" or "hf-reject"."""
        slope_value = choices.SLOPES.value(slope, "slope")
        level_volts = _within(level, "level", "level")
        hold = _within(holdoff, "holdoff", "holdoff")
        args = (choices.EDGE_SOURCES.value(source, "source"), slope_value,
                choices.TRIGGER_COUPLINGS.value(coupling, "coupling"), _flag(hysteresis, "hysteresis"),
                choices.TRIGGER_MODES.value(mode, "mode"), level_volts, hold)
        names = (("source", source), ("slope", slope), ("coupling", coupling), ("hysteresis", hysteresis),
                 ("mode", mode), ("level", level), ("holdoff", holdoff))
        with self._caller.lock:
            for name in ("slope", "level", "holdoff"):
                self._known.pop((setting_table.TRIGGER[name].command, None), None)
            self._call("setting the edge trigger", lib.vqd4k18_setGeneralTrigger, *args, names=names)
            for name, value in (("slope", slope_value), ("level", level_volts), ("holdoff", hold)):
                self._known[(setting_table.TRIGGER[name].command, None)] = value

    def pulse_trigger(self, comparison: str = "greater", width: Value = 1e-6) -> None:
        """Triggers on a pulse whose width (seconds, 10 ns to 10.5 s) is "equal" to, "greater"
        or "less" than width."""
        args = (choices.PULSE_COMPARISONS.value(comparison, "comparison"), _within(width, "width", "width"))
        self._call("setting the pulse trigger", lib.vqd4k18_setPulsTrigger, *args,
                   names=(("comparison", comparison), ("width", width)))

    def _armed_trigger_args(self, source: int, slope: str, coupling: str, hysteresis: int, level: Value) -> tuple:
        return (choices.INPUTS.value(source, "source"), choices.SLOPES.value(slope, "slope"),
                choices.TRIGGER_COUPLINGS.value(coupling, "coupling"),
                _integer_within(hysteresis, "hysteresis", "hysteresis"), _within(level, "level", "level"))

    def delayed_trigger(self, source: int = 1, slope: str = "rising", level: Value = 0.0, delay: Value = 1e-6,
                        coupling: str = "ac", holdoff: Value = 4e-8, hysteresis: int = 0) -> None:
        """Triggers delay seconds (20 ns to 10.5 s) after an edge of input source at level
        volts; hysteresis 0 to 3; holdoff in seconds."""
        args = self._armed_trigger_args(source, slope, coupling, hysteresis, level)
        names = (("source", source), ("slope", slope), ("coupling", coupling), ("hysteresis", hysteresis),
                 ("level", level), ("delay", delay), ("holdoff", holdoff))
        self._call("setting the delayed trigger", lib.vqd4k18_setDelayedTrigger, *args,
                   _within(delay, "delay", "delay"), _within(holdoff, "holdoff", "holdoff"), names=names)

    def count_trigger(self, source: int = 1, slope: str = "rising", level: Value = 0.0, events: int = 3,
                      coupling: str = "ac", holdoff: Value = 4e-8, hysteresis: int = 0) -> None:
        """Triggers after a number of events (3 to 16384) on input source at level volts;
        hysteresis 0 to 3; holdoff in seconds."""
        args = self._armed_trigger_args(source, slope, coupling, hysteresis, level)
        names = (("source", source), ("slope", slope), ("coupling", coupling), ("hysteresis", hysteresis),
                 ("level", level), ("events", events), ("holdoff", holdoff))
        self._call("setting the count trigger", lib.vqd4k18_setCountTrigger, *args,
                   _integer_within(events, "events", "events"), _within(holdoff, "holdoff", "holdoff"), names=names)

    def video_trigger(self, standard: int = 625, polarity: str = "positive", line: int = 1,
                      holdoff: Value = 4e-8) -> None:
        """Triggers on a line (1 to 525 or 625) of a 525- or 625-line video signal; holdoff in
        seconds."""
        standard_value = choices.VIDEO_STANDARDS.value(standard, "standard")
        line_number = _integer_within(line, "line", "line")
        if line_number > int(standard):
            raise ValueError(f"line: {line_number} is outside 1 to {int(standard)}")
        args = (standard_value, choices.VIDEO_POLARITIES.value(polarity, "polarity"), line_number,
                _within(holdoff, "holdoff", "holdoff"))
        self._call("setting the video trigger", lib.vqd4k18_setVideoTrigger, *args,
                   names=(("standard", standard), ("polarity", polarity), ("line", line), ("holdoff", holdoff)))

    def run(self) -> None:
        """Starts acquiring."""
        self._call("starting the acquisition", lib.vqd4k18_runAcquisition, 1)

    def stop(self) -> None:
        """Stops acquiring."""
        self._call("stopping the acquisition", lib.vqd4k18_runAcquisition, 0)

    def autoset(self) -> None:
        """Lets the instrument choose its settings for the signals; they are asked anew."""
        with self._caller.lock:
            self._forget_settings()
            self._call("running autoset", lib.vqd4k18_runAutoset)

    # -- cursors and measurements --------------------------------------------------------

    def cursors(self, mode: str = "two", channel: int = 1, t1: Value = 0.0, t2: Value = 0.0, tphase: Value = 0.0,
                auto: bool = False) -> None:
        """Places the cursors ("off", "two" or "phase") on a channel's trace; positions t1, t2
        and tphase 0 to 2000 across the screen."""
        args = (choices.CURSOR_MODES.value(mode, "mode"), choices.INPUTS.value(channel, "channel") - 1,
                _flag(auto, "auto"), _within(t1, "t1", "cursor"), _within(t2, "t2", "cursor"),
                _within(tphase, "tphase", "cursor"))
        self._call("setting the cursors", lib.vqd4k18_setCursors, *args,
                   names=(("mode", mode), ("channel", channel), ("auto", auto), ("t1", t1), ("t2", t2),
                          ("tphase", tphase)))

    def read_cursors(self, channel: int = 1) -> Cursors:
        """The cursors of a channel's trace: positions, seconds and volts (see Cursors)."""
        reference = choices.INPUTS.value(channel, "channel") - 1
        values = {name: ctypes.c_double(float("nan")) for name in Cursors.READ_ORDER}
        with self._caller.lock:
            self._call("reading the cursors", lib.vqd4k18_readCursors, reference,
                       *(ctypes.byref(values[name]) for name in Cursors.READ_ORDER), names=(("channel", channel),))
            index = self._timebase_group._get("scale")
            position = self._timebase_group._get("position")
        read: Dict[str, Optional[float]] = {}
        for name, value in values.items():
            number = value.value
            read[name] = None if number != number else (Quantity(number, "V") if name.startswith(("v", "dv"))
                                                         else number)
        if index is not None:
            # A position p of 0..2000 lies p/2000 of the ten-division screen after its start.
            seconds_per_position = 10 * choices.TIMEBASES.quantity_of(index) / 2000
            start = position or 0.0
            for name, out in (("t1", "time1"), ("t2", "time2"), ("tphase", "time_phase")):
                if read[name] is not None:
                    read[out] = Quantity(start + read[name] * seconds_per_position, "s")
            if read["dt"] is not None:
                read["dtime"] = Quantity(read["dt"] * seconds_per_position, "s")
        return Cursors(**read)

    def measure(self, name: str, channel: int = 1) -> Quantity:
        """One automatic measurement of a channel (phase: to the other channel), with its unit:
        volts, seconds, hertz, percent, degrees or a count."""
        measure = choices.MEASUREMENTS.value(name, "measurement")
        reference = choices.INPUTS.value(channel, "channel") - 1
        reading = ctypes.c_double()
        self._call(f"measuring {choices.MEASUREMENTS.name_of(measure)} on channel {reference + 1}",
                   lib.vqd4k18_readMeasurement, measure, reference, ctypes.byref(reading),
                   names=(("name", name), ("channel", channel)))
        return Quantity(reading.value, choices.MEASUREMENT_ROWS[measure][1])

    # -- traces --------------------------------------------------------------------------

    def read_trace(self, channel: int = 1) -> Trace:
        """Reads a channel's trace: a Trace with its volts as a float64 numpy array and the
        settings that shaped it (None where the instrument does not say)."""
        number = choices.INPUTS.value(channel, "channel")
        volts = numpy.empty(lib.VQD4K18_TRACE_SAMPLES, dtype=numpy.float64)
        samples, start, interval = ctypes.c_int32(), ctypes.c_double(), ctypes.c_double()
        with self._caller.lock:
            settings, timebase, position = self._trace_settings(number)
            self._call(f"reading the trace of channel {number}", lib.vqd4k18_readChToArr, number - 1,
                       volts.ctypes.data_as(lib.ViReal64Array), ctypes.byref(samples), ctypes.byref(start),
                       ctypes.byref(interval), names=(("channel", channel),))
            if self._identity is None:
                self._driver, self._identity = self._revisions()
        return Trace(volts[:samples.value], interval.value, channel=number, trigger_position=position,
                     timebase=timebase, range=settings.range, coupling=settings.coupling, probe=settings.probe,
                     instrument=self._identity, driver=self._driver,
                     captured=datetime.datetime.now(datetime.timezone.utc))

    # -- setups and files ----------------------------------------------------------------

    def save_setup(self, path: Path, *, on_instrument: bool = False, overwrite: bool = False) -> None:
        """Saves the instrument's setup as a .CFG file on the computer (or in its file store)."""
        self._setup(1, path, on_instrument, overwrite, "saving the setup")

    def recall_setup(self, path: Path, *, on_instrument: bool = False) -> None:
        """Recalls a setup saved by save_setup; the settings are then asked anew."""
        if not on_instrument and not os.path.exists(path):
            raise FileNotFoundError(f"path: {os.fspath(path)} does not exist")
        with self._caller.lock:
            self._forget_settings()
            self._setup(0, path, on_instrument, False, "recalling the setup")

    def _setup(self, mode: int, path: Path, on_instrument: bool, overwrite: bool, what: str) -> None:
        drive = 1 if _flag(on_instrument, "on_instrument") else 0
        if not os.fspath(path).upper().endswith(".CFG"):
            raise ValueError(f"path: a setup file's name ends in .CFG, not {os.path.basename(os.fspath(path))!r}")
        self._call(what, lib.vqd4k18_saveSetup, mode, drive, _text(path, "path"), _flag(overwrite, "overwrite"),
                   names=(("mode", mode), ("on_instrument", on_instrument), ("path", path), ("overwrite", overwrite)))

    def files(self) -> List[Tuple[str, int]]:
        """The instrument's file store: a list of (name, size in bytes)."""
        with self._caller.exchange():
            catalog = self._exchange("MMEM:CAT?", MAX_ANSWER_BYTES)
        return [(name, int(size)) for name, size in _CATALOG_ENTRY.findall(catalog)]

    def get_file(self, name: str, path: Optional[Path] = None, *, overwrite: bool = False) -> None:
        """Copies an instrument file (a bare 8.3 name) to the computer: to path, else under its
        own name in the current folder. No other file is touched."""
        encoded = _text(name, "name")
        destination = _text(name if path is None else path, "path")
        self._call(f"copying {name} from the instrument", lib.vqd4k18ext_fileToPath, encoded, destination,
                   _flag(overwrite, "overwrite"), names=(("name", name), ("path", path), ("overwrite", overwrite)))

    def put_file(self, path: Path, *, overwrite: bool = False) -> None:
        """Copies a computer file to the instrument's file store, under its bare name."""
        self._call(f"copying {path} to the instrument", lib.vqd4k18_fileTransfer, _text(path, "path"), 0,
                   _flag(overwrite, "overwrite"), names=(("path", path), ("to_instrument", 0), ("overwrite", overwrite)))


def open(resource: Optional[str] = None, *, id_query: bool = True, reset: bool = True,  # noqa: A001
         timeout: Optional[Value] = None) -> Scope:
    """Opens a session: resource is a VISA name ("ASRL/dev/ttyUSB0::INSTR", "USB" to search the
    serial ports, "TCPIP::host::INSTR"), else $VQD4K18_RESOURCE. With reset the instrument
    starts from its defaults. timeout: the session's time-out in seconds from the start (4 s
    when not given), for an instrument slower to answer."""
    milliseconds = None if timeout is None else _timeout_ms(timeout)
    if resource is None:
        resource = os.environ.get(RESOURCE_VARIABLE) or None
    if resource is None:
        raise errors.NoResourceError(
            f"no instrument named: pass a resource to vqd4k18.open() or set {RESOURCE_VARIABLE} "
            "(\"USB\" searches the serial ports); vqd4k18.Simulator() gives a simulated one")
    name = _text(resource, "resource")
    session = lib.ViSession()
    query = _flag(id_query, "id_query")
    opener = Caller()  # the new Scope's, so that Ctrl-C interrupts the opening too
    try:
        if milliseconds is None:
            status = opener.run(lib.vqd4k18_init, name, query, ctypes.byref(session))
        else:
            status = opener.run(lib.vqd4k18ext_initWithTimeout, name, query, milliseconds, ctypes.byref(session))
    except BaseException:
        # The opening goes on in the worker: what it opens is closed there once it ends.
        opener.finish(lambda: session.value != lib.VI_NULL and lib.vqd4k18_close(session.value))
        raise
    if status < lib.VI_SUCCESS:
        message = errors.message_of(status)
        if session.value != lib.VI_NULL:  # some failures leave the session open
            lib.vqd4k18_close(session.value)
        raise errors.error_for(status, message, f"cannot open {resource}")
    scope = Scope(session.value, resource, opener)
    scope.last_status = status
    if reset:
        try:
            scope.reset()
        except BaseException:
            scope.close()
            raise
    return scope
