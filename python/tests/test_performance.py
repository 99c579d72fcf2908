"""Reading and decoding a 50 000-sample trace from Python costs little more than from C.

A benchmark: it prints the ratio (the figure to hold is 1.2) and fails only far beyond it, where
Python would be doing per-sample work of its own; on a loaded machine the ratio of two
millisecond reads moves by more than the target's margin."""
import statistics
import time

import vqd4k18
from conftest import read_with_c, setup_signal

ROUNDS, READS = 30, 6


def test_a_trace_read_from_python_costs_at_most_1_2_times_c(tmp_path):
    # One instrument for both, its line taken in turn, so that where the simulator happens to run
    # favours neither. Each round reads a batch from C and one from Python (which goes first
    # alternates, so that a drift in the machine's speed favours neither either) and compares
    # their medians; the figure is the median of the rounds' ratios: a burst of load elsewhere
    # spoils a round, not the comparison.
    with vqd4k18.Simulator() as simulator:
        with vqd4k18.open(simulator.resource) as scope:
            setup_signal(scope)

        def python_batch():
            with vqd4k18.open(simulator.resource, reset=False) as scope:
                scope.read_trace(1)  # the settings a trace carries are asked once a session
                seconds = []
                for _ in range(READS):
                    begun = time.perf_counter()
                    trace = scope.read_trace(1)
                    seconds.append(time.perf_counter() - begun)
            assert trace.samples == 50000
            return statistics.median(seconds)

        def c_batch():
            seconds, _, volts = read_with_c(simulator.resource, 0, READS, tmp_path)
            assert len(volts) == 50000
            return statistics.median(seconds)

        c_batches, python_batches = [], []
        for round_number in range(ROUNDS):
            if round_number % 2:
                python_batches.append(python_batch())
                c_batches.append(c_batch())
            else:
                c_batches.append(c_batch())
                python_batches.append(python_batch())
    ratio = statistics.median(p / c for p, c in zip(python_batches, c_batches))
    c, python = statistics.median(c_batches), statistics.median(python_batches)
    print(f"a trace read: C {c * 1e3:.2f} ms, Python {python * 1e3:.2f} ms (medians), "
          f"ratio {ratio:.3f} (median of {ROUNDS} rounds')")
    assert ratio <= 2.5
