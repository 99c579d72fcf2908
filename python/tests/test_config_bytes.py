"""Each configuration method sends exactly the bytes of the C call with the mapped values."""
import ctypes

import pytest

import vqd4k18
from vqd4k18 import lib

reading = ctypes.c_double()

# The method call, then the C function and its arguments after the session.
CASES = [
    (lambda s: s.channel(2, range="800mV", coupling="dc", probe=10, offset=0.5, bandwidth=20e6),
     "vqd4k18_verticalSetup", (2, 1, 1, 10, 5, 0.5, 20e6)),
    (lambda s: s.channel(1, range="8kV", coupling="gnd", probe=1000, on=False),
     "vqd4k18_verticalSetup", (1, 0, 2, 1000, 17, 0.0, 0.0)),
    (lambda s: s.channel(1, range="20MV", coupling="AC"), "vqd4k18_verticalSetup", (1, 1, 0, 1, 0, 0.0, 0.0)),
    (lambda s: s.timebase("125ns", pretrigger=-1.25e-6), "vqd4k18_horizontalSetup", (6, -1250.0)),
    (lambda s: s.timebase("500us", pretrigger=0.0125), "vqd4k18_horizontalSetup", (17, 12500.0)),
    (lambda s: s.timebase("2.5us", pretrigger=-2.5e-5), "vqd4k18_horizontalSetup", (10, -25.0)),
    (lambda s: s.timebase("200s", pretrigger=-2000), "vqd4k18_horizontalSetup", (34, -2000.0)),
    (lambda s: s.edge_trigger(), "vqd4k18_setGeneralTrigger", (0, 1, 0, 0, 1, 0.0, 4e-8)),
    (lambda s: s.edge_trigger(source=2, slope="falling", level=1.5, coupling="lf-reject", holdoff=1e-3,
                              hysteresis=True, mode="single"),
     "vqd4k18_setGeneralTrigger", (1, 0, 2, 1, 2, 1.5, 1e-3)),
    (lambda s: s.pulse_trigger("less", 2e-6), "vqd4k18_setPulsTrigger", (2, 2e-6)),
    (lambda s: s.delayed_trigger(source=2, slope="falling", level=-0.5, delay=1e-5, coupling="hf-reject",
                                 holdoff=1e-6, hysteresis=3),
     "vqd4k18_setDelayedTrigger", (2, 0, 3, 3, -0.5, 1e-5, 1e-6)),
    (lambda s: s.edge_trigger(source=4, coupling="dc", mode="continuous"),
     "vqd4k18_setGeneralTrigger", (3, 1, 1, 0, 0, 0.0, 4e-8)),
    (lambda s: s.count_trigger(source=1, events=100, coupling="dc", hysteresis=2),
     "vqd4k18_setCountTrigger", (1, 1, 1, 2, 0.0, 100, 4e-8)),
    (lambda s: s.video_trigger(standard=525, polarity="negative", line=200, holdoff=1e-3),
     "vqd4k18_setVideoTrigger", (0, 1, 200, 1e-3)),
    (lambda s: s.run(), "vqd4k18_runAcquisition", (1,)),
    (lambda s: s.stop(), "vqd4k18_runAcquisition", (0,)),
    (lambda s: s.autoset(), "vqd4k18_runAutoset", ()),
    (lambda s: s.cursors("two", channel=2, t1=100, t2=200.5, auto=True),
     "vqd4k18_setCursors", (1, 1, 1, 100.0, 200.5, 0.0)),
    (lambda s: s.measure("rise-time", channel=2), "vqd4k18_readMeasurement", (10, 1, ctypes.byref(reading))),
    (lambda s: s.measure("phase", channel=1), "vqd4k18_readMeasurement", (18, 0, ctypes.byref(reading))),
]


def settled(scope, received):
    """What has been received once everything sent so far has arrived: an answered query
    follows every byte before it."""
    scope.query("*OPC?")
    return len(received())


def test_each_method_sends_the_bytes_of_its_c_call(recorded):
    resource, received = recorded
    with vqd4k18.open(resource) as scope:
        for call, function, arguments in CASES:
            before = settled(scope, received)
            try:
                call(scope)
                method_status = scope.last_status
            except vqd4k18.DriverError as error:  # the instrument's answer decides, alike for both
                method_status = error.status
            sent_by_method = received()[before:settled(scope, received)]
            scope.errors()
            before = settled(scope, received)
            c_status = getattr(lib, function)(scope.session, *arguments)
            sent_by_c = received()[before:settled(scope, received)]
            scope.errors()
            if method_status == lib.VQD4K18_ERROR_INSTRUMENT:  # the method then read the error queue
                queue_reads = sent_by_method[len(sent_by_c):]
                assert queue_reads and queue_reads == b"SYST:ERR?\r" * (len(queue_reads) // 10), function
                sent_by_method = sent_by_method[:len(sent_by_c)]
            assert sent_by_method == sent_by_c, function
            assert method_status == c_status, function
            assert sent_by_method.endswith(b"*ESR?\r"), function


def test_the_line_source_is_the_edge_triggers_fifth_source(recorded):
    resource, received = recorded
    with vqd4k18.open(resource) as scope:
        before = settled(scope, received)
        try:
            scope.edge_trigger(source="line", mode="auto")
        except vqd4k18.DriverError:
            pass  # whether the instrument takes it is its own affair
        sent = received()[before:settled(scope, received)]
        before = len(received())
        lib.vqd4k18_setGeneralTrigger(scope.session, 4, 1, 0, 0, 1, 0.0, 4e-8)
        assert sent == received()[before:settled(scope, received)]
        assert b":INIT:CONT:NAME LINE,1\r" in sent
