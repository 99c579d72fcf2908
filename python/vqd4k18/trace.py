"""Trace: one channel's waveform in volts, with what shaped it."""
import io
import os
import tempfile
from typing import Any, Optional, Sequence

import numpy

from . import units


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
    def samples(self) -> int:
        """The number of samples."""
        return len(self.volts)

    @property
    def times(self) -> numpy.ndarray:
        """Each sample's time in seconds from the trigger point."""
        # Sample i lies i intervals after the first, which lies at the trigger position.
        if self._times is None:
            start = self.trigger_position or 0.0
            self._times = start + numpy.arange(len(self.volts), dtype=numpy.float64) * self.interval
        return self._times

    def __repr__(self) -> str:
        return (f"<vqd4k18.Trace channel {self.channel}: {self.samples} samples, {self.interval:g} s apart, "
                f"{self.timebase}/div, range {self.range}>")

    def _repr_pretty_(self, printer: Any, cycle: bool) -> None:
        printer.text(self.summary())

    def summary(self) -> str:
        """A few lines on the trace: what shaped it and its extremes."""
        low, high = (float(self.volts.min()), float(self.volts.max())) if self.samples else (0.0, 0.0)
        return (f"{self!r}\n  volts from {units.engineering(low, 'V')} to {units.engineering(high, 'V')}, "
                f"times from {units.engineering(float(self.times[0]) if self.samples else 0.0, 's')} "
                f"over {units.engineering(self.samples * self.interval, 's')}\n"
                f"  coupling {self.coupling}, probe {self.probe}, captured {self.captured:%Y-%m-%d %H:%M:%S} UTC")

    def _repr_png_(self) -> Optional[bytes]:
        """The trace as a picture, for Jupyter (None without matplotlib: the text shows then)."""
        try:
            from matplotlib.backends.backend_agg import FigureCanvasAgg
            from matplotlib.figure import Figure
        except ImportError:
            return None
        figure = Figure(figsize=(8, 3.5))
        FigureCanvasAgg(figure)
        self.plot(figure.add_subplot())
        out = io.BytesIO()
        figure.savefig(out, format="png", dpi=80, bbox_inches="tight")
        return out.getvalue()

    def to_csv(self, path: "str | os.PathLike[str]") -> None:
        """Writes the trace as the command-line program writes it: comment lines, a header line,
        then one time,volts line per sample. The file is complete or not written at all."""
        write_csv(path, [self])

    def plot(self, ax: Any = None) -> Any:
        """Draws the trace with matplotlib (on ax, or on a new figure); returns the axes. Traces
        drawn on one axes are told apart by a legend."""
        if ax is None:
            try:
                import matplotlib.pyplot as pyplot
            except ImportError:
                raise ImportError("plotting needs matplotlib: apt-get install python3-matplotlib") from None
            ax = pyplot.figure().add_subplot()
        label = f"channel {self.channel} ({self.range}, {self.timebase}/div)"
        ax.plot(self.times, self.volts, linewidth=0.8, label=label)
        ax.set_xlabel("time (s)")
        ax.set_ylabel("voltage (V)")
        if len(ax.lines) == 1:
            ax.set_title(f"channel {self.channel} - {self.timebase}/div, range {self.range}, {self.coupling} coupling")
        else:
            ax.set_title(f"{len(ax.lines)} traces")
            ax.legend()
        ax.grid(True)
        return ax


def write_csv(path: "str | os.PathLike[str]", traces: Sequence[Any]) -> None:
    """Writes traces of one capture as the command-line program does: traces is a list of the
    channels' Traces (columns time_s,ch1_V,ch2_V), or a list of such lists, one per frame (a
    first column frame, numbered from 1). Whole or not at all."""
    traces = list(traces)
    with_frames = bool(traces) and not isinstance(traces[0], Trace)
    frames = [list(frame) for frame in traces] if with_frames else [traces]
    if not frames or not frames[0]:
        raise ValueError("traces: nothing to write")
    first = frames[0][0]
    channels = [trace.channel for trace in frames[0]]
    if len(set(channels)) != len(channels):
        raise ValueError(f"traces: channel given twice: {channels}")
    for frame in frames:
        if [trace.channel for trace in frame] != channels:
            raise ValueError(f"traces: every frame needs channels {channels}")
        for trace in frame:
            if (trace.samples, trace.interval, trace.trigger_position) != \
                    (first.samples, first.interval, first.trigger_position):
                raise ValueError("traces: not of one capture (samples, interval or trigger position differ)")
    header = _csv_header(first, frames[0], with_frames)
    formats = (["%d"] if with_frames else []) + ["%.10g"] * (1 + len(channels))

    def write(out):
        out.write(header)
        for number, frame in enumerate(frames, start=1):
            table = [trace.volts for trace in frame]
            table.insert(0, first.times)
            if with_frames:
                table.insert(0, numpy.full(first.samples, number, dtype=numpy.float64))
            numpy.savetxt(out, numpy.column_stack(table), fmt=formats, delimiter=",", newline="\n")

    _write_whole(path, write)


def _csv_header(first, channels, with_frames):
    def known(value):
        return "unknown" if value is None else value

    lines = [f"instrument: {first.instrument}", f"driver: {first.driver}",
             "captured: " + first.captured.strftime("%Y-%m-%dT%H:%M:%SZ")]
    lines += [f"channel {t.channel}: range {known(t.range)}, coupling {known(t.coupling)}, probe {known(t.probe)}"
              for t in channels]
    lines += [f"timebase: {known(first.timebase)}",
              "trigger position: " + ("unknown" if first.trigger_position is None
                                      else "%.10g s" % first.trigger_position),
              f"samples: {first.samples}", "interval: %.10g s" % first.interval]
    columns = (["frame"] if with_frames else []) + ["time_s"] + [f"ch{t.channel}_V" for t in channels]
    return "".join(f"# {line}\n" for line in lines) + ",".join(columns) + "\n"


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
