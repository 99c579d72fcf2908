"""Threads and signals: two instruments from two Python threads at once (the driver's calls let
go of the GIL while they wait, so the two reads overlap), one Scope shared by two threads, and
Ctrl-C during a call that waits."""
import os
import signal
import threading
import time

import pytest

import vqd4k18
from conftest import setup_signal

READS = 4
# Each answer leaves this long after its command, so a read is mostly waiting on the instrument:
# the figure shows whether the waits overlap, not how busy the machine is.
ANSWER_DELAY_MS = 60


def read_traces(scope, results):
    for _ in range(READS):
        results.append(scope.read_trace(1).samples)


def test_two_simulators_from_two_threads_take_little_more_than_one():
    slow = {"delay": ANSWER_DELAY_MS}
    with vqd4k18.Simulator(faults=slow) as first, vqd4k18.Simulator(faults=slow) as second, \
            vqd4k18.open(first.resource) as one, \
            vqd4k18.open(second.resource) as two:
        for scope in (one, two):
            setup_signal(scope)
        results = []
        begun = time.perf_counter()
        read_traces(one, results)
        alone = time.perf_counter() - begun

        results = []
        threads = [threading.Thread(target=read_traces, args=(scope, results)) for scope in (one, two)]
        begun = time.perf_counter()
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        together = time.perf_counter() - begun
        assert results == [50000] * (2 * READS)
        print(f"one instrument: {alone:.3f} s, two at once: {together:.3f} s")
        # Calls that held the GIL would take twice as long.
        assert together < 1.5 * alone


def test_one_scope_shared_by_two_threads_gives_each_its_own_readings():
    signals = {1: {"frequency": 1000}, 2: {"frequency": 2500, "shape": "square"}}
    with vqd4k18.Simulator(signals=signals) as simulator, vqd4k18.open(simulator.resource) as scope:
        setup_signal(scope, inputs=(1, 2))
        readings = {1: [], 2: []}
        failures = []

        def measure(channel):
            try:
                for _ in range(25):
                    readings[channel].append(("measure", float(scope.measure("freq", channel=channel))))
                    readings[channel].append(("trace of channel", scope.read_trace(channel).channel))
                    readings[channel].append(("query", float(scope.query(f"MEAS:FREQ? INT{channel}"))))
            except Exception as error:  # noqa: BLE001 - handed to the test's thread
                failures.append(error)

        threads = [threading.Thread(target=measure, args=(channel,)) for channel in (1, 2)]
        for thread in threads:
            thread.start()
        for thread in threads:
            thread.join()
        assert failures == []
        for channel, frequency in ((1, 1000), (2, 2500)):
            expected = {"measure": frequency, "trace of channel": channel, "query": frequency}
            assert len(readings[channel]) == 75
            for kind, value in readings[channel]:
                assert value == pytest.approx(expected[kind], rel=1e-3), (channel, kind)


def test_ctrl_c_interrupts_a_waiting_call_at_once_and_the_session_goes_on():
    # Each answer leaves 400 ms after its command: a measurement (its reading, then the status
    # check) waits twice that.
    with vqd4k18.Simulator(faults={"delay": 400}) as simulator, vqd4k18.open(simulator.resource, reset=False) as scope:
        begun = time.monotonic()
        timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            scope.measure("freq")
        interrupted = time.monotonic() - begun
        timer.join()
        print(f"Ctrl-C 0.1 s into a call waiting 0.8 s ended it after {interrupted:.3f} s")
        assert interrupted < 0.4
        # The interrupted call's answers never reach the next one.
        assert "VQD4k18" in scope.identity()
        # Interrupted again, the Scope closes without waiting for the call it leaves behind.
        timer = threading.Timer(0.1, os.kill, (os.getpid(), signal.SIGINT))
        timer.start()
        with pytest.raises(KeyboardInterrupt):
            scope.measure("freq")
        timer.join()
        begun = time.monotonic()
        scope.close()
        assert time.monotonic() - begun < 0.2 and scope.session == 0
        with pytest.raises(vqd4k18.Vqd4k18Error, match="closed"):
            scope.identity()
