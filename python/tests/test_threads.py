"""Two instruments from two Python threads at once: the driver's calls let go of the GIL while
they wait, so the two reads overlap. The instruments answer each query 10 ms late, so that the
waiting, not the machine's cores, sets the time."""
import threading
import time

import vqd4k18
from conftest import setup_signal

READS = 6
DELAY_MS = 10
ROUNDS, AT_LEAST = 12, 3
BOUND = 1.5  # in turn the two would take 2.0 times as long as one


def read_traces(scope, results):
    for _ in range(READS):
        results.append(scope.read_trace(1).samples)


def test_two_simulators_from_two_threads_take_little_more_than_one():
    late = {"delay": DELAY_MS}
    with vqd4k18.Simulator(faults=late) as first, vqd4k18.Simulator(faults=late) as second, \
            vqd4k18.open(first.resource) as one, vqd4k18.open(second.resource) as two:
        for scope in (one, two):
            setup_signal(scope)
            scope.read_trace(1)
        # The best of each, taken in turn so both see the same machine; more rounds only while
        # load elsewhere keeps the best apart.
        alone, together = [], []
        while len(alone) < AT_LEAST or (min(together) >= BOUND * min(alone) and len(alone) < ROUNDS):
            results = []
            begun = time.perf_counter()
            read_traces(one, results)
            alone.append(time.perf_counter() - begun)

            results = []
            threads = [threading.Thread(target=read_traces, args=(scope, results)) for scope in (one, two)]
            begun = time.perf_counter()
            for thread in threads:
                thread.start()
            for thread in threads:
                thread.join()
            together.append(time.perf_counter() - begun)
            assert results == [50000] * (2 * READS)
        print(f"one instrument: {min(alone):.3f} s, two at once: {min(together):.3f} s, {len(alone)} rounds")
        assert min(together) < BOUND * min(alone)
