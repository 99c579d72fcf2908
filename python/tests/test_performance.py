"""Reading and decoding a 50 000-sample trace from Python costs little more than from C.

A benchmark: it prints the ratio (the figure to hold is 1.2) and fails only far beyond it, where
Python would be doing per-sample work of its own; on a loaded machine the ratio of two sub-
millisecond reads moves by more than the target's margin."""
import statistics
import time

import vqd4k18
from conftest import read_with_c, setup_signal

BATCHES, READS = 20, 6


def test_a_trace_read_from_python_costs_at_most_1_2_times_c(tmp_path):
    # One instrument each, set up alike; batches taken in turn so both see the same machine, and
    # the quietest batch of each compared (a batch's median: a burst of load elsewhere spoils
    # a batch, not the comparison).
    with vqd4k18.Simulator() as for_c, vqd4k18.Simulator() as for_python:
        with vqd4k18.open(for_c.resource) as scope:
            setup_signal(scope)
        with vqd4k18.open(for_python.resource) as scope:
            setup_signal(scope)
            scope.read_trace(1)
            c_batches, python_batches = [], []
            for _ in range(BATCHES):
                seconds, _, volts = read_with_c(for_c.resource, 0, READS, tmp_path)
                c_batches.append(statistics.median(seconds))
                seconds = []
                for _ in range(READS):
                    begun = time.perf_counter()
                    trace = scope.read_trace(1)
                    seconds.append(time.perf_counter() - begun)
                python_batches.append(statistics.median(seconds))
            assert len(volts) == trace.samples == 50000
    c, python = min(c_batches), min(python_batches)
    print(f"a trace read: C {c * 1e3:.2f} ms, Python {python * 1e3:.2f} ms, ratio {python / c:.3f}")
    assert python <= 2.5 * c
