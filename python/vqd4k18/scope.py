"""Scope: one session to one instrument, with methods in the names a user reads."""
import ctypes
import datetime
import numbers
import os
import re
import shutil

import numpy

from . import choices
from . import errors
from . import lib
from .trace import Trace

RESOURCE_VARIABLE = "VQD4K18_RESOURCE"
_ERROR_QUEUE_READS = 32  # the queue is bounded; further reads would only repeat 0
_CATALOG_ENTRY = re.compile(r'"([^",]*),[^,"]*,(\d+)"')


def _real(value, argument):
    if isinstance(value, bool) or not isinstance(value, numbers.Real):
        raise TypeError(f"{argument}: expected a number, not {type(value).__name__}")
    return float(value)


def _integer(value, argument):
    if isinstance(value, bool) or not isinstance(value, numbers.Integral):
        raise TypeError(f"{argument}: expected an integer, not {type(value).__name__}")
    return int(value)


def _flag(value, argument):
    if not isinstance(value, (bool, numpy.bool_)) and value not in (0, 1):
        raise TypeError(f"{argument}: expected True or False, not {value!r}")
    return 1 if value else 0


def _text(value, argument):
    """A text or path as the bytes the driver takes (a path as the file system names it)."""
    if isinstance(value, os.PathLike):
        value = os.fspath(value)
    if not isinstance(value, str):
        raise TypeError(f"{argument}: expected a string, not {type(value).__name__}")
    if "\0" in value:
        raise ValueError(f"{argument}: holds a NUL character")
    return os.fsencode(value)


def _without_line_end(text):
    return text.rstrip("\r\n")


class ChannelSettings:
    """What shaped a channel's trace: its range, coupling and probe factor (None: unknown)."""

    def __init__(self, range=None, coupling=None, probe=None):
        self.range, self.coupling, self.probe = range, coupling, probe

    def __repr__(self):
        return f"ChannelSettings(range={self.range!r}, coupling={self.coupling!r}, probe={self.probe!r})"


class Cursors:
    """Cursor positions (0..2000 across the screen) and the levels at them; the phase cursor's
    tphase and vphase are None unless phase cursors are on."""

    __slots__ = ("t1", "t2", "dt", "tphase", "v1", "v2", "dv", "vphase")  # readCursors' order

    def __init__(self, **values):
        for name in self.__slots__:
            setattr(self, name, values[name])

    def __repr__(self):
        return "Cursors(" + ", ".join(f"{n}={getattr(self, n)!r}" for n in self.__slots__) + ")"


class Scope:
    """An open session. Use as a context manager, or call close()."""

    def __init__(self, session, resource):
        self.session = session
        self.resource = resource
        self.last_status = lib.VI_SUCCESS  # the last call's status: a warning when positive
        self._forget_settings()
        self._identity = None

    # -- frame ---------------------------------------------------------------------------

    def _call(self, what, function, *args):
        """One driver call on this session: a negative status raises, a warning is kept."""
        if self.session == lib.VI_NULL:
            raise errors.Vqd4k18Error("the session is closed")
        status = function(self.session, *args)
        self.last_status = status
        if status < lib.VI_SUCCESS:
            queue = self._error_queue() if status == lib.VQD4K18_ERROR_INSTRUMENT else ()
            raise errors.error_for(status, errors.message_of(status, self.session), what, queue)
        return status

    def _error_queue(self):
        entries = []
        code = ctypes.c_int32()
        text = ctypes.create_string_buffer(lib.VQD4K18_ERROR_QUERY_MESSAGE_SIZE)
        for _ in range(_ERROR_QUEUE_READS):
            if lib.vqd4k18_errorQuery(self.session, ctypes.byref(code), text) < lib.VI_SUCCESS or code.value == 0:
                break
            message = _without_line_end(text.value.decode("latin-1"))
            if len(message) >= 2 and message[0] == message[-1] == '"':
                message = message[1:-1]
            entries.append((code.value, message))
        return entries

    def close(self):
        if self.session != lib.VI_NULL:
            session, self.session = self.session, lib.VI_NULL
            status = lib.vqd4k18_close(session)
            if status < lib.VI_SUCCESS:
                raise errors.error_for(status, errors.message_of(status), "closing the session")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def __repr__(self):
        return f"<vqd4k18.Scope {self.resource!r} session {self.session}>"

    # -- settings a trace reports --------------------------------------------------------

    def _forget_settings(self):
        self._channels = {1: ChannelSettings(), 2: ChannelSettings()}
        self._timebase = None
        self._trigger_position = None

    def _ask_number(self, command):
        try:
            return float(self.query(command, _keep_settings=True).split(";")[0])
        except (ValueError, errors.DriverError):
            return None

    def _known_settings(self, channel):
        """The settings that shaped a trace: those this Scope set, the others asked once."""
        settings = self._channels[channel]
        if settings.range is None:
            answer = self.query(f"VOLT{channel}:RANG:PTP?", _keep_settings=True)
            index = _find(choices.RANGES, answer)
            settings.range = None if index is None else choices.RANGES.name_of(index)
        if settings.coupling is None:
            answer = self.query(f"INP{channel}:COUP?", _keep_settings=True).upper()
            settings.coupling = choices.COUPLING_ANSWERS.get(answer)
        if settings.probe is None:
            probe = self._ask_number(f"DISP:TRAC:Y:PDIV{channel}?")
            settings.probe = int(probe) if probe in choices.PROBE_WINDOWS else None
        if self._timebase is None:
            seconds = self._ask_number("DISP:TRAC:X:PDIV?")
            for name, number, unit in choices.TIMEBASE_ROWS:
                if seconds is not None and abs(seconds - number * unit) <= 1e-9 * number * unit:
                    self._timebase = name
        if self._trigger_position is None:
            self._trigger_position = self._ask_number("SWE:OFFS:TIME?")
        return settings

    # -- utility -------------------------------------------------------------------------

    def reset(self):
        self._forget_settings()
        self._call("resetting the instrument", lib.vqd4k18_reset)

    def identity(self):
        """The instrument's *IDN? answer."""
        return self._revisions()[1]

    def driver_revision(self):
        return self._revisions()[0]

    def _revisions(self):
        driver = ctypes.create_string_buffer(lib.VQD4K18_DRIVER_REVISION_SIZE)
        instrument = ctypes.create_string_buffer(lib.VQD4K18_INSTRUMENT_REVISION_SIZE)
        self._call("asking the revisions", lib.vqd4k18_revisionQuery, driver, instrument)
        return driver.value.decode("latin-1"), _without_line_end(instrument.value.decode("latin-1"))

    def self_test(self):
        """Runs the instrument's self-test: (result code, message); 0 is a pass."""
        result = ctypes.c_int16()
        message = ctypes.create_string_buffer(lib.VQD4K18_SELF_TEST_MESSAGE_SIZE)
        self._call("running the self-test", lib.vqd4k18_selfTest, ctypes.byref(result), message)
        return result.value, message.value.decode("latin-1")

    def errors(self):
        """Empties the instrument's error queue: a list of (code, message)."""
        return self._error_queue()

    def write(self, command):
        """Sends one command; a carriage return is added unless it ends with a line end."""
        self._send(command, keep_settings=False)

    def query(self, command, *, _keep_settings=False):
        """Sends one command and returns its answer without the line end."""
        self._send(command, _keep_settings)
        buffer = ctypes.create_string_buffer(lib.VQD4K18_READ_BUFFER_SIZE)
        count = ctypes.c_int32()
        answer = b""
        while True:
            self._call("reading the answer", lib.vqd4k18_readInstrData, lib.VQD4K18_READ_BUFFER_SIZE, buffer,
                       ctypes.byref(count))
            answer += buffer.raw[:count.value]
            # A read ends at the line end, or when its room is full and the answer goes on.
            if count.value < lib.VQD4K18_READ_BUFFER_SIZE or answer.endswith((b"\r", b"\n")):
                return _without_line_end(answer.decode("latin-1"))

    def _send(self, command, keep_settings):
        # A command of the user's own may change what a trace reports; the package's own asks do not.
        data = _text(command, "command")
        if not data.endswith((b"\r", b"\n")):
            data += b"\r"
        if not keep_settings:
            self._forget_settings()
        self._call("writing to the instrument", lib.vqd4k18_writeInstrData, data)

    # -- channels and timebase -----------------------------------------------------------

    def channel(self, input, range="800mV", coupling="dc", probe=1, offset=0.0, bandwidth=0.0, on=True):
        """Sets up input 1 or 2: range (peak to peak, 20mV to 8kV as the probe allows),
        coupling ac, dc or gnd, probe factor 1, 10, 100 or 1000, offset in volts, bandwidth
        limit, and whether its trace is shown."""
        number = choices.INPUTS.value(input, "input")
        sense = choices.RANGES.value(range, "range")
        coupling_value = choices.COUPLINGS.value(coupling, "coupling")
        probe = _integer(probe, "probe")
        if probe not in choices.PROBE_WINDOWS:
            raise ValueError(f"probe: {probe} is not one of 1, 10, 100, 1000")
        lowest, highest = choices.PROBE_WINDOWS[probe]
        if not lowest <= sense <= highest:
            raise ValueError(f"range {choices.RANGES.name_of(sense)} cannot be used with probe x{probe}: it allows "
                             f"{choices.RANGES.name_of(lowest)} to {choices.RANGES.name_of(highest)}")
        args = (number, _flag(on, "on"), coupling_value, probe, sense, _real(offset, "offset"),
                _real(bandwidth, "bandwidth"))
        self._channels[number] = ChannelSettings()
        self._call(f"setting up input {number}", lib.vqd4k18_verticalSetup, *args)
        self._channels[number] = ChannelSettings(choices.RANGES.name_of(sense), choices.COUPLINGS.name_of(coupling_value),
                                                 probe)

    def timebase(self, timebase, pretrigger=0.0):
        """Sets the time per division (1ns to 200s) and the trigger position in seconds, from
        -10 to +25 divisions."""
        index = choices.TIMEBASES.value(timebase, "timebase")
        name, number, unit = choices.TIMEBASE_ROWS[index]
        seconds = _real(pretrigger, "pretrigger")
        # The driver takes the position in the timebase's unit; twelve digits drop the rounding
        # of the division, so the window's ends stay inside it.
        in_unit = float(f"{seconds / unit:.12g}")
        low, high = (limit * number for limit in choices.PRETRIGGER_DIVISIONS)
        if not low <= in_unit <= high:
            raise ValueError(f"pretrigger: {seconds:g} s is outside the window of timebase {name}: "
                             f"{low * unit:g} s to {high * unit:g} s")
        self._timebase = self._trigger_position = None
        self._call("setting the timebase", lib.vqd4k18_horizontalSetup, index, in_unit)
        self._timebase, self._trigger_position = name, in_unit * unit

    # -- triggers and acquisition --------------------------------------------------------

    def edge_trigger(self, source=1, slope="rising", level=0.0, coupling="ac", holdoff=4e-8, hysteresis=False,
                     mode="auto"):
        """The edge trigger and the trigger mode (continuous, auto or single), which the other
        triggers then use. source: input 1 or 2, trace 3 or 4, or "line"."""
        args = (choices.EDGE_SOURCES.value(source, "source"), choices.SLOPES.value(slope, "slope"),
                choices.TRIGGER_COUPLINGS.value(coupling, "coupling"), _flag(hysteresis, "hysteresis"),
                choices.TRIGGER_MODES.value(mode, "mode"), _real(level, "level"), _real(holdoff, "holdoff"))
        self._call("setting the edge trigger", lib.vqd4k18_setGeneralTrigger, *args)

    def pulse_trigger(self, comparison="greater", width=1e-6):
        """Triggers on a pulse whose width is equal to, greater or less than width (seconds)."""
        args = (choices.PULSE_COMPARISONS.value(comparison, "comparison"), _real(width, "width"))
        self._call("setting the pulse trigger", lib.vqd4k18_setPulsTrigger, *args)

    def _armed_trigger_args(self, source, slope, coupling, hysteresis, level):
        return (choices.INPUTS.value(source, "source"), choices.SLOPES.value(slope, "slope"),
                choices.TRIGGER_COUPLINGS.value(coupling, "coupling"), _integer(hysteresis, "hysteresis"),
                _real(level, "level"))

    def delayed_trigger(self, source=1, slope="rising", level=0.0, delay=1e-6, coupling="ac", holdoff=4e-8,
                        hysteresis=0):
        """Triggers delay seconds after an edge of input source; hysteresis 0 to 3."""
        args = self._armed_trigger_args(source, slope, coupling, hysteresis, level)
        self._call("setting the delayed trigger", lib.vqd4k18_setDelayedTrigger, *args, _real(delay, "delay"),
                   _real(holdoff, "holdoff"))

    def count_trigger(self, source=1, slope="rising", level=0.0, events=3, coupling="ac", holdoff=4e-8,
                      hysteresis=0):
        """Triggers after a number of events (3 to 16384) on input source; hysteresis 0 to 3."""
        args = self._armed_trigger_args(source, slope, coupling, hysteresis, level)
        self._call("setting the count trigger", lib.vqd4k18_setCountTrigger, *args, _integer(events, "events"),
                   _real(holdoff, "holdoff"))

    def video_trigger(self, standard=625, polarity="positive", line=1, holdoff=4e-8):
        """Triggers on a line (1 to 625) of a 525- or 625-line video signal."""
        args = (choices.VIDEO_STANDARDS.value(standard, "standard"),
                choices.VIDEO_POLARITIES.value(polarity, "polarity"), _integer(line, "line"),
                _real(holdoff, "holdoff"))
        self._call("setting the video trigger", lib.vqd4k18_setVideoTrigger, *args)

    def run(self):
        self._call("starting the acquisition", lib.vqd4k18_runAcquisition, 1)

    def stop(self):
        self._call("stopping the acquisition", lib.vqd4k18_runAcquisition, 0)

    def autoset(self):
        self._forget_settings()
        self._call("running autoset", lib.vqd4k18_runAutoset)

    # -- cursors and measurements --------------------------------------------------------

    def cursors(self, mode="two", channel=1, t1=0.0, t2=0.0, tphase=0.0, auto=False):
        """Places the cursors (off, two, or phase) on a channel's trace; positions 0 to 2000."""
        args = (choices.CURSOR_MODES.value(mode, "mode"), choices.INPUTS.value(channel, "channel") - 1,
                _flag(auto, "auto"), _real(t1, "t1"), _real(t2, "t2"), _real(tphase, "tphase"))
        self._call("setting the cursors", lib.vqd4k18_setCursors, *args)

    def read_cursors(self, channel=1):
        reference = choices.INPUTS.value(channel, "channel") - 1
        values = {name: ctypes.c_double(float("nan")) for name in Cursors.__slots__}
        self._call("reading the cursors", lib.vqd4k18_readCursors, reference,
                   *(ctypes.byref(values[name]) for name in Cursors.__slots__))
        read = {name: value.value for name, value in values.items()}
        for name in ("tphase", "vphase"):  # written only with phase cursors on
            if read[name] != read[name]:
                read[name] = None
        return Cursors(**read)

    def measure(self, name, channel=1):
        """One automatic measurement of a channel (phase: to the other channel), as a float."""
        measure = choices.MEASUREMENTS.value(name, "measurement")
        reference = choices.INPUTS.value(channel, "channel") - 1
        reading = ctypes.c_double()
        self._call(f"measuring {choices.MEASUREMENTS.name_of(measure)} on channel {reference + 1}",
                   lib.vqd4k18_readMeasurement, measure, reference, ctypes.byref(reading))
        return reading.value

    # -- traces --------------------------------------------------------------------------

    def read_trace(self, channel=1):
        """Reads a channel's trace: a Trace with its volts as a float64 numpy array."""
        number = choices.INPUTS.value(channel, "channel")
        settings = self._known_settings(number)
        volts = numpy.empty(lib.VQD4K18_TRACE_SAMPLES, dtype=numpy.float64)
        samples, start, interval = ctypes.c_int32(), ctypes.c_double(), ctypes.c_double()
        self._call(f"reading the trace of channel {number}", lib.vqd4k18_readChToArr, number - 1,
                   volts.ctypes.data_as(lib.ViReal64Array), ctypes.byref(samples), ctypes.byref(start),
                   ctypes.byref(interval))
        if self._identity is None:
            self._identity = self.identity()
            self._driver = self.driver_revision()
        return Trace(volts[:samples.value], interval.value, channel=number, trigger_position=self._trigger_position,
                     timebase=self._timebase, range=settings.range, coupling=settings.coupling, probe=settings.probe,
                     instrument=self._identity, driver=self._driver,
                     captured=datetime.datetime.now(datetime.timezone.utc))

    # -- setups and files ----------------------------------------------------------------

    def save_setup(self, path, *, on_instrument=False, overwrite=False):
        """Saves the instrument's setup as a .CFG file on the computer (or in its file store)."""
        self._setup(1, path, on_instrument, overwrite, "saving the setup")

    def recall_setup(self, path, *, on_instrument=False):
        """Recalls a setup saved by save_setup."""
        self._forget_settings()
        self._setup(0, path, on_instrument, False, "recalling the setup")

    def _setup(self, mode, path, on_instrument, overwrite, what):
        drive = 1 if _flag(on_instrument, "on_instrument") else 0
        self._call(what, lib.vqd4k18_saveSetup, mode, drive, _text(path, "path"), _flag(overwrite, "overwrite"))

    def files(self):
        """The instrument's file store: a list of (name, size in bytes)."""
        return [(name, int(size)) for name, size in _CATALOG_ENTRY.findall(self.query("MMEM:CAT?", _keep_settings=True))]

    def get_file(self, name, path=None, *, overwrite=False):
        """Copies an instrument file to the computer. The driver writes it under its own name in
        the current folder; with path it is then moved there."""
        encoded = _text(name, "name")
        moved = path is not None and os.path.abspath(path) != os.path.abspath(name)
        if moved and os.path.exists(path) and not overwrite:
            raise FileExistsError(f"{path} exists; overwrite=True replaces it")
        self._call(f"copying {name} from the instrument", lib.vqd4k18_fileTransfer, encoded, 1,
                   _flag(overwrite, "overwrite"))
        if moved:
            shutil.move(name, path)

    def put_file(self, path, *, overwrite=False):
        """Copies a computer file to the instrument's file store, under its bare name."""
        self._call(f"copying {path} to the instrument", lib.vqd4k18_fileTransfer, _text(path, "path"), 0,
                   _flag(overwrite, "overwrite"))


def _find(choice, answer):
    try:
        return choice.value(answer.strip().strip('"'), "answer")
    except ValueError:
        return None


def open(resource=None, *, id_query=True, reset=True):
    """Opens a session: resource is a VISA name ("ASRL/dev/ttyUSB0::INSTR", "USB" to search the
    serial ports), else $VQD4K18_RESOURCE. With reset the instrument starts from its defaults."""
    if resource is None:
        resource = os.environ.get(RESOURCE_VARIABLE) or None
    if resource is None:
        raise errors.NoResourceError(
            f"no instrument named: pass a resource to vqd4k18.open() or set {RESOURCE_VARIABLE} "
            "(\"USB\" searches the serial ports); vqd4k18.Simulator() gives a simulated one")
    name = _text(resource, "resource")
    session = lib.ViSession()
    status = lib.vqd4k18_init(name, _flag(id_query, "id_query"), ctypes.byref(session))
    if status < lib.VI_SUCCESS:
        message = errors.message_of(status)
        if session.value != lib.VI_NULL:  # some failures leave the session open
            lib.vqd4k18_close(session.value)
        raise errors.error_for(status, message, f"cannot open {resource}")
    scope = Scope(session.value, resource)
    scope.last_status = status
    if reset:
        try:
            scope.reset()
        except BaseException:
            scope.close()
            raise
    return scope
