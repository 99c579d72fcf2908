import os
import subprocess

import pytest

import vqd4k18

pytest_plugins = ["vqd4k18.pytest_plugin"]


def simulator_offers(option):
    """Whether this build's vqd4k18-sim takes a command-line option."""
    usage = subprocess.run([vqd4k18.simulator.find_program(), "--help"], capture_output=True, text=True)
    return option in usage.stdout


@pytest.fixture
def scope(scope_simulator):
    with vqd4k18.open(scope_simulator.resource) as opened:
        yield opened


def setup_signal(scope, pretrigger=0.0):
    """Input 1 at 4 V, 500 us a division, an automatic edge trigger, running."""
    scope.channel(1, range="4V", coupling="dc")
    scope.timebase("500us", pretrigger=pretrigger)
    scope.edge_trigger(source=1)
    scope.run()


def read_with_c(resource, source, reads, folder):
    """Runs the C reader: the seconds each read took, the interval and the volts it read."""
    import numpy

    out = os.path.join(folder, f"c_trace_{source}.bin")
    done = subprocess.run([os.environ["VQD4K18_TRACE_READER"], resource, str(source), str(reads), out],
                          capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    lines = done.stdout.split("\n")
    seconds = [float(line) for line in lines[:reads]]
    interval = float(lines[reads].split()[1])
    return seconds, interval, numpy.fromfile(out, dtype=numpy.float64)
