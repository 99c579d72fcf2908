"""Settings as objects that read back, numbers with units, and the undocumented queries asked
at most once with a short time-out."""
import os
import select
import time

import numpy
import pytest

import vqd4k18
from vqd4k18 import Quantity, choices
from conftest import Tap, setup_signal


def settled(scope, received):
    """The count of bytes received once everything sent so far has arrived (an answered query
    follows every byte before it)."""
    scope.identity()
    return len(received())


# A change, then the one command it sends (the status query follows each).
CHANGES = [
    (lambda s: setattr(s.ch1, "range", "4V"), b"VOLT1:RANG:PTP 4V\r"),
    (lambda s: setattr(s.ch2, "range", 8.0), b"VOLT2:RANG:PTP 8V\r"),
    (lambda s: setattr(s.ch1, "coupling", "ac"), b"INP1:COUP AC\r"),
    (lambda s: setattr(s.ch1, "probe", 10), b"DISP:TRAC:Y:PDIV1 10\r"),
    (lambda s: setattr(s.ch1, "offset", "0.5 V"), b"VOLT1:RANG:OFFS 0.5\r"),
    (lambda s: setattr(s.ch1, "bandwidth", 20e6), b"BAND1 20000000\r"),
    (lambda s: setattr(s.ch2, "on", False), b"DISP:TRAC:STAT2 0\r"),
    (lambda s: setattr(s.timebase, "scale", "200 µs"), b"DISP:TRAC:X:PDIV 200E-6\r"),
    (lambda s: setattr(s.timebase, "position", -1e-3), b"SWE:OFFS:TIME -0.001\r"),
    (lambda s: setattr(s.trigger, "level", numpy.float32(1.5)), b"TRIG:LEV 1.5\r"),
    (lambda s: setattr(s.trigger, "holdoff", "1ms"), b"TRIG:HOLD 0.001\r"),
    (lambda s: setattr(s.trigger, "slope", "falling"), b"TRIG:SEQ1:SLOP NEG\r"),
]


def test_one_change_sends_one_command_and_reads_back(recorded):
    resource, received = recorded
    with vqd4k18.open(resource) as scope:
        for channel in (1, 2):
            scope.channel(channel, range="800mV")
        scope.timebase("500us")
        scope.edge_trigger()
        for change, command in CHANGES:
            before = settled(scope, received)
            change(scope)
            assert received()[before:] == command + b"*ESR?\r", command
        expected = {"ch1.range": 4.0, "ch2.range": 8.0, "ch1.coupling": "ac", "ch1.probe": 10, "ch1.offset": 0.5,
                    "ch1.bandwidth": 20e6, "ch2.on": False, "timebase.scale": 200e-6, "timebase.position": -1e-3,
                    "trigger.level": 1.5, "trigger.holdoff": 1e-3, "trigger.slope": "falling"}

        def read_back():
            return {name: getattr(getattr(scope, name.split(".")[0]), name.split(".")[1]) for name in expected}

        assert read_back() == expected
        # What the instrument itself answers: a command of the user's own makes the Scope ask anew.
        scope.write("*WAI")
        before = settled(scope, received)
        assert read_back() == expected
        assert b"VOLT1:RANG:PTP?\r" in received()[before:]
        assert repr(scope.ch1.range) == "4 V" and repr(scope.timebase.scale) == "200 µs"


def test_a_change_is_checked_against_the_settings_it_depends_on(scope):
    scope.channel(1, range="4V")
    with pytest.raises(ValueError, match=r"range 20mV cannot be used with probe x10"):
        scope.ch1.probe = 10
        scope.ch1.range = "20mV"
    with pytest.raises(ValueError, match=r"offset: 20 V is outside -12.5 V to 12.5 V for range 4V"):
        scope.ch1.offset = 20
    with pytest.raises(AttributeError):
        scope.ch1.impedance = 50


# Ways to write one timebase or range, and the index each stands for.
NUMBERS = [
    (choices.TIMEBASES, ["500us", "500US", "500 us", "500µs", "500μs", 500e-6, numpy.float64(500e-6), "0.5ms",
                         "5e-4 s"], 17),
    (choices.TIMEBASES, ["2.5us", 2.5e-6, "2500ns"], 10),
    (choices.TIMEBASES, [200, "200s", numpy.int64(200)], 34),
    (choices.RANGES, ["4V", "4 V", 4.0, 4, numpy.int32(4), "4000mV", "0.004 kV"], 7),
    (choices.RANGES, ["1.6kV", 1600.0, "1600 V"], 15),
]


@pytest.mark.parametrize("choice, ways, index", NUMBERS)
def test_numbers_and_names_choose_alike(choice, ways, index):
    for way in ways:
        assert choice.value(way, "value") == index, way


@pytest.mark.parametrize("choice, value, message", [
    (choices.TIMEBASES, 3e-4, r"timebase: 300 µs is not an allowed value \(nearest: 200us or 500us\)"),
    (choices.TIMEBASES, "0.5 ns", r"timebase: 500 ps is not an allowed value \(nearest: 1ns\)"),
    (choices.RANGES, 5, r"range: 5 V is not an allowed value \(nearest: 4V or 8V\); choose one of 20mV"),
    (choices.RANGES, "4 s", r"range: '4 s' is not one of 20mV"),
    (choices.RANGES, "4u", r"range: '4u' is not one of"),
])
def test_a_number_between_the_allowed_values_is_refused_with_the_nearest(choice, value, message):
    argument = "timebase" if choice is choices.TIMEBASES else "range"
    with pytest.raises(ValueError, match=message):
        choice.value(value, argument)


@pytest.mark.parametrize("value, unit, shown", [
    (0.0005, "s", "500 µs"), (1000.0, "Hz", "1 kHz"), (2499.716, "Hz", "2.5 kHz"), (999.99, "Hz", "1 kHz"),
    (-0.0123, "V", "-12.3 mV"), (0.0, "V", "0 V"), (50.0, "%", "50 %"), (12.0, "", "12"), (4e-8, "s", "40 ns"),
    (9.91e37, "V", "9.91e+37 V"),
])
def test_quantities_show_in_engineering_notation(value, unit, shown):
    quantity = Quantity(value, unit)
    assert repr(quantity) == str(quantity) == shown
    assert quantity == value and quantity.unit == unit


def test_measurements_and_cursors_carry_their_units(scope):
    setup_signal(scope)
    frequency = scope.measure("freq")
    assert (frequency, frequency.unit, repr(frequency)) == (1000.0, "Hz", "1 kHz")
    assert scope.measure("period").unit == "s" and scope.measure("max").unit == "V"
    assert scope.measure("duty").unit == "%" and scope.measure("phase").unit == "°"
    scope.cursors("two", channel=1, t1=500, t2=1500)
    cursors = scope.read_cursors(1)
    # 2000 positions span the ten divisions of 500 us from the trigger point.
    assert [cursors.time1, cursors.time2, cursors.dtime] == pytest.approx([1.25e-3, 3.75e-3, 2.5e-3], rel=1e-12)
    assert cursors.time1.unit == "s" and cursors.v1.unit == "V" and cursors.dv == cursors.v2 - cursors.v1


UNDOCUMENTED = (b"VOLT1:RANG:PTP?", b"INP1:COUP?", b"DISP:TRAC:Y:PDIV1?", b"DISP:TRAC:X:PDIV?", b"SWE:OFFS:TIME?")


class DocumentedOnly(Tap):
    """An instrument that answers only the commands the driver itself sends: the queries of
    settings never reach it (it would not answer them)."""

    def __init__(self, device):
        self.dropped = []
        self._pending = b""
        super().__init__(device)

    def _serve(self):
        while True:
            ready, _, _ = select.select([self.master, self.instrument, self.stop_read], [], [])
            if self.stop_read in ready:
                return
            if self.instrument in ready:
                os.write(self.master, os.read(self.instrument, 65536))
            if self.master in ready:
                try:
                    self._pending += os.read(self.master, 65536)
                except OSError:
                    continue
                *lines, self._pending = self._pending.split(b"\r")
                for line in lines:
                    if line.upper() in UNDOCUMENTED:
                        self.dropped.append(line)
                    else:
                        os.write(self.instrument, line + b"\r")


def test_a_trace_never_waits_on_a_query_the_instrument_does_not_answer():
    with vqd4k18.Simulator() as simulator:
        line = DocumentedOnly(simulator.device)
        try:
            with vqd4k18.open(line.resource) as scope:
                scope.run()
                begun = time.monotonic()
                trace = scope.read_trace(1)
                first = time.monotonic() - begun
                assert trace.samples == 50000
                assert (trace.range, trace.coupling, trace.probe, trace.timebase, trace.trigger_position) == \
                       (None, None, None, None, None)
                assert sorted(line.dropped) == sorted(UNDOCUMENTED)
                again = scope.read_trace(1)
                assert len(line.dropped) == len(UNDOCUMENTED)  # each asked once per session
                assert again.times[0] == 0.0 and scope.errors() == []
                print(f"first read with five unanswered queries: {first:.2f} s")
                assert first < 3.5
        finally:
            line.close()
