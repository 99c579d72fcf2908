"""Trace: one channel's waveform in volts, with what shaped it."""
import os
import tempfile

import numpy


class Trace:
    """volts: float64 array; times: seconds from the trigger point (computed on first use);
    interval: seconds between samples; the channel, timebase, range, coupling, probe factor and
    trigger position (seconds) that shaped it, the instrument's identity and the capture time."""

    def __init__(self, volts, interval, *, channel, trigger_position, timebase, range, coupling, probe,
                 instrument, driver, captured):
        self.volts = volts
        self.interval = interval
        self.channel = channel
        self.trigger_position = trigger_position
        self.timebase = timebase
        self.range = range
        self.coupling = coupling
        self.probe = probe
        self.instrument = instrument
        self.driver = driver
        self.captured = captured
        self._times = None

    def __len__(self):
        return len(self.volts)

    @property
    def samples(self):
        return len(self.volts)

    @property
    def times(self):
        # Sample i lies i intervals after the first, which lies at the trigger position.
        if self._times is None:
            start = self.trigger_position or 0.0
            self._times = start + numpy.arange(len(self.volts), dtype=numpy.float64) * self.interval
        return self._times

    def __repr__(self):
        return (f"<vqd4k18.Trace channel {self.channel}: {self.samples} samples, {self.interval:g} s apart, "
                f"{self.timebase}/div, range {self.range}>")

    def csv_header(self):
        def known(value, fmt="{}"):
            return "unknown" if value is None else fmt.format(value)

        return "".join(f"# {line}\n" for line in (
            f"instrument: {self.instrument}",
            f"driver: {self.driver}",
            "captured: " + self.captured.strftime("%Y-%m-%dT%H:%M:%SZ"),
            f"channel {self.channel}: range {known(self.range)}, coupling {known(self.coupling)}, "
            f"probe {known(self.probe)}",
            f"timebase: {known(self.timebase)}",
            "trigger position: " + ("unknown" if self.trigger_position is None else "%.10g s" % self.trigger_position),
            f"samples: {self.samples}",
            "interval: %.10g s" % self.interval,
        )) + f"time_s,ch{self.channel}_V\n"

    def to_csv(self, path):
        """Writes the trace as the command-line program writes it: comment lines, a header line,
        then one time,volts line per sample. The file is complete or not written at all."""
        table = numpy.column_stack((self.times, self.volts))
        _write_whole(path, lambda out: (out.write(self.csv_header()),
                                        numpy.savetxt(out, table, fmt="%.10g", delimiter=",", newline="\n")))

    def plot(self, ax=None):
        """Draws the trace with matplotlib (on ax, or on a new figure); returns the axes."""
        try:
            import matplotlib.pyplot as pyplot
        except ImportError:
            raise ImportError("plotting needs matplotlib: apt-get install python3-matplotlib") from None
        if ax is None:
            ax = pyplot.figure().add_subplot()
        ax.plot(self.times, self.volts, linewidth=0.8)
        ax.set_xlabel("time (s)")
        ax.set_ylabel("voltage (V)")
        ax.set_title(f"channel {self.channel} - {self.timebase}/div, range {self.range}, {self.coupling} coupling")
        ax.grid(True)
        return ax


def _write_whole(path, write):
    """Writes a file through a temporary one beside it, renamed over it once complete."""
    path = os.fspath(path)
    folder = os.path.dirname(os.path.abspath(path))
    descriptor, temporary = tempfile.mkstemp(dir=folder, prefix=".", suffix=".tmp")
    try:
        with os.fdopen(descriptor, "w", newline="\n") as out:
            write(out)
        os.chmod(temporary, 0o666 & ~_umask())
        os.replace(temporary, path)
    except BaseException:
        os.unlink(temporary)
        raise


def _umask():
    # Read without setting it: os.umask would change it for every thread for a moment.
    try:
        with open("/proc/self/status") as status:
            for line in status:
                if line.startswith("Umask:"):
                    return int(line.split()[1], 8)
    except OSError:
        pass
    return 0o022
