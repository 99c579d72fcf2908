import os
import subprocess

import pytest

import vqd4k18

pytest_plugins = ["vqd4k18.pytest_plugin"]


def simulator_offers(option):
    """Whether this build's vqd4k18-sim takes a command-line option."""
    usage = subprocess.run([vqd4k18.simulator.find_program(), "--help"], capture_output=True, text=True)
    return option in usage.stdout


def setup_signal(scope, pretrigger=0.0, inputs=(1,)):
    """The inputs at 4 V, 500 us a division, an automatic edge trigger on input 1, running."""
    for channel in inputs:
        scope.channel(channel, range="4V", coupling="dc")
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


class Tap:
    """A pseudo-terminal between the driver and an instrument that keeps every byte the driver
    sends, for a simulator that cannot record by itself."""

    def __init__(self, device):
        import threading
        import tty

        self.master, self.slave = os.openpty()
        self.resource = f"ASRL{os.ttyname(self.slave)}::INSTR"
        self.instrument = os.open(device, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.instrument)
        self.stop_read, self.stop_write = os.pipe()
        self.bytes = bytearray()
        self.relay = threading.Thread(target=self._serve)
        self.relay.start()

    def _serve(self):
        import select

        while True:
            ready, _, _ = select.select([self.master, self.instrument, self.stop_read], [], [])
            if self.stop_read in ready:
                return
            for source, sink in ((self.master, self.instrument), (self.instrument, self.master)):
                if source in ready:
                    try:
                        data = os.read(source, 65536)
                    except OSError:  # the driver's side closed for a moment
                        continue
                    if source == self.master:
                        self.bytes += data
                    os.write(sink, data)

    def received(self):
        return bytes(self.bytes)

    def close(self):
        os.write(self.stop_write, b"x")
        self.relay.join()
        for fd in (self.master, self.slave, self.instrument, self.stop_read, self.stop_write):
            os.close(fd)


@pytest.fixture
def recorded(tmp_path):
    """(resource, received): an instrument and every byte sent to it so far."""
    if simulator_offers("--record"):
        with vqd4k18.Simulator(record=tmp_path / "received.bin") as simulator:
            yield simulator.resource, simulator.received
        return
    with vqd4k18.Simulator() as simulator:
        tap = Tap(simulator.device)
        try:
            yield tap.resource, tap.received
        finally:
            tap.close()
