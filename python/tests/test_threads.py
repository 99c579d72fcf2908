"""Two instruments from two Python threads at once: the driver's calls let go of the GIL while
they wait, so the two reads overlap."""
import threading
import time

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
