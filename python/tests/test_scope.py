"""The Pythonic layer against the simulator: traces, times, measurements, CSV, files."""
import os
import re
import subprocess
import time

import numpy
import pytest

import vqd4k18
from conftest import read_with_c, setup_signal


def test_trace_equals_the_c_apis_sample_for_sample(scope_simulator, tmp_path):
    with vqd4k18.open(scope_simulator.resource) as scope:
        scope.channel(2, range="1.6V", coupling="ac", probe=10)
        scope.timebase("2ms", pretrigger=-0.004)
        scope.edge_trigger(source=2, mode="auto")
        scope.run()
        trace = scope.read_trace(2)
    _, interval, c_volts = read_with_c(scope_simulator.resource, 1, 1, tmp_path)
    assert trace.volts.dtype == numpy.float64 and trace.samples == 50000
    assert numpy.array_equal(trace.volts, c_volts)
    assert trace.interval == interval
    assert (trace.channel, trace.range, trace.coupling, trace.probe, trace.timebase) == (2, "1.6V", "ac", 10, "2ms")


@pytest.mark.parametrize("timebase, pretrigger", [("500us", -0.001), ("500us", 0.0), ("500us", 0.0125),
                                                  ("125ns", -1.25e-6), ("2.5us", 6.25e-5)])
def test_times_start_at_the_trigger_position(scope, timebase, pretrigger):
    setup_signal(scope)
    scope.timebase(timebase, pretrigger=pretrigger)
    trace = scope.read_trace(1)
    assert trace.trigger_position == pytest.approx(pretrigger, rel=1e-12, abs=1e-18)
    assert trace.times[0] == trace.trigger_position
    assert len(trace.times) == trace.samples
    assert trace.times[-1] == trace.trigger_position + (trace.samples - 1) * trace.interval
    assert trace.times is trace.times  # computed once


def test_settings_set_elsewhere_are_asked_of_the_instrument(scope):
    setup_signal(scope, pretrigger=-0.002)
    scope.write("VOLT1:RANG:PTP 8V;:INP1:COUP AC;:SWE:OFFS:TIME 0.001")
    trace = scope.read_trace(1)
    assert (trace.range, trace.coupling, trace.timebase, trace.trigger_position) == ("8V", "ac", "500us", 0.001)
    assert trace.times[0] == 0.001


# Each name with the query the instrument answers it by.
MEASUREMENT_QUERIES = [
    ("min", "MEAS:MIN? INT{}"), ("max", "MEAS:MAX? INT{}"), ("ptp", "MEAS:PTP? INT{}"),
    ("low", "MEAS:LOW? INT{}"), ("high", "MEAS:HIGH? INT{}"), ("ampl", "MEAS:AMPL? INT{}"),
    ("rms", "MEAS:AC? INT{}"), ("mean", "MEAS:VOLT? INT{}"), ("rise-overshoot", "MEAS:RISE:OVER? INT{}"),
    ("fall-overshoot", "MEAS:FALL:OVER? INT{}"), ("rise-time", "MEAS:RTIME? INT{}"),
    ("fall-time", "MEAS:FTIME? INT{}"), ("pwidth", "MEAS:PWID? INT{}"), ("nwidth", "MEAS:NWID? INT{}"),
    ("period", "MEAS:PER? INT{}"), ("freq", "MEAS:FREQ? INT{}"), ("duty", "MEAS:PDUT? INT{}"),
    ("pulses", "MEAS:PUL:COUN? INT{}"), ("phase", "MEAS:PHAS? INT{},INT{other}"),
]


def test_every_measurement_name_returns_the_simulators_value(scope):
    assert [name for name, _ in MEASUREMENT_QUERIES] == vqd4k18.choices.MEASUREMENTS.names()
    setup_signal(scope, inputs=(1, 2))
    for channel in (1, 2):
        for name, query in MEASUREMENT_QUERIES:
            expected = float(scope.query(query.format(channel, other=3 - channel)))
            assert scope.measure(name, channel=channel) == expected, (name, channel)
    assert scope.measure("FREQ") == 1000.0


def test_to_csv_writes_the_header_then_every_sample(scope, tmp_path):
    setup_signal(scope, pretrigger=-0.001)
    trace = scope.read_trace(1)
    path = tmp_path / "trace.csv"
    trace.to_csv(path)
    lines = path.read_text().split("\n")
    assert lines[0] == "# instrument: " + scope.identity()
    assert lines[1] == "# driver: " + scope.driver_revision()
    assert re.fullmatch(r"# captured: \d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ", lines[2])
    assert lines[3:9] == ["# channel 1: range 4V, coupling dc, probe 1", "# timebase: 500us",
                          "# trigger position: -0.001 s", "# samples: 50000", "# interval: 1e-07 s", "time_s,ch1_V"]
    assert len(lines) == 9 + 50000 + 1 and lines[-1] == ""
    assert lines[9] == "-0.001,%.10g" % trace.volts[0]
    assert lines[10] == "%.10g,%.10g" % (-0.001 + 1e-07, trace.volts[1])
    assert sorted(os.listdir(tmp_path)) == ["trace.csv"]


def test_write_csv_of_two_channels_and_of_frames(scope, tmp_path):
    setup_signal(scope, pretrigger=-0.001)
    scope.channel(2, range="8V", coupling="ac", probe=10)
    frames = [[scope.read_trace(1), scope.read_trace(2)] for _ in range(2)]
    vqd4k18.write_csv(tmp_path / "both.csv", frames[0])
    lines = (tmp_path / "both.csv").read_text().split("\n")
    assert lines[3:5] == ["# channel 1: range 4V, coupling dc, probe 1", "# channel 2: range 8V, coupling ac, probe 10"]
    assert lines[9] == "time_s,ch1_V,ch2_V"
    assert lines[10] == "-0.001,%.10g,%.10g" % (frames[0][0].volts[0], frames[0][1].volts[0])
    assert len(lines) == 10 + 50000 + 1

    vqd4k18.write_csv(tmp_path / "frames.csv", frames)
    lines = (tmp_path / "frames.csv").read_text().split("\n")
    assert lines[9] == "frame,time_s,ch1_V,ch2_V"
    assert lines[10].startswith("1,-0.001,") and lines[10 + 50000].startswith("2,-0.001,")
    assert len(lines) == 10 + 2 * 50000 + 1

    with pytest.raises(ValueError, match="every frame needs channels"):
        vqd4k18.write_csv(tmp_path / "bad.csv", [frames[0], frames[1][:1]])
    with pytest.raises(ValueError, match="channel given twice"):
        vqd4k18.write_csv(tmp_path / "bad.csv", [frames[0][0], frames[1][0]])
    assert not (tmp_path / "bad.csv").exists()


@pytest.mark.parametrize("channels, frames", [((1,), 1), ((1, 2), 1), ((1, 2), 2)])
def test_csv_lines_are_those_of_the_command_line_program(scope_simulator, tmp_path, channels, frames):
    cli = os.environ.get("VQD4K18_CLI")
    if not cli:
        pytest.skip("VQD4K18_CLI names no command-line program")
    cli_csv = tmp_path / "cli.csv"
    done = subprocess.run([cli, "--resource", scope_simulator.resource, "acquire", "--timebase", "500us",
                           "--range", "4V", "--coupling", "dc", "--pretrigger", "-1000", "--csv", str(cli_csv),
                           "--channel", ",".join(map(str, channels))]
                          + (["--frames", str(frames)] if frames > 1 else []), capture_output=True, text=True)
    if done.returncode != 0 or not cli_csv.read_text().startswith("# instrument:"):
        pytest.skip("this build's command-line program writes another CSV: " + done.stderr.strip())
    with vqd4k18.open(scope_simulator.resource) as scope:
        for channel in channels:
            scope.channel(channel, range="4V", coupling="dc")
        scope.timebase("500us", pretrigger=-0.001)
        scope.edge_trigger(source=channels[0])
        scope.run()
        captured = [[scope.read_trace(channel) for channel in channels] for _ in range(frames)]
    vqd4k18.write_csv(tmp_path / "python.csv", captured if frames > 1 else captured[0])

    def without_capture_time(path):
        return [line for line in path.read_text().split("\n") if not line.startswith("# captured:")]

    assert without_capture_time(cli_csv) == without_capture_time(tmp_path / "python.csv")


def test_setups_and_files_go_both_ways(scope, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    scope.channel(1, range="8V")
    scope.save_setup(tmp_path / "BENCH.CFG")
    with pytest.raises(vqd4k18.FileError, match="already exists|used"):
        scope.save_setup(tmp_path / "BENCH.CFG")
    scope.channel(1, range="40mV")
    scope.recall_setup(tmp_path / "BENCH.CFG")
    assert scope.query("VOLT1:RANG:PTP?") == "8V"

    (tmp_path / "NOTES.TXT").write_bytes(b"line one\rline two\n")
    scope.put_file(tmp_path / "NOTES.TXT")
    assert ("NOTES.TXT", 18) in scope.files()
    os.mkdir("copies")
    (tmp_path / "NOTES.TXT").unlink()
    scope.get_file("NOTES.TXT", tmp_path / "copies" / "notes.txt")
    assert (tmp_path / "copies" / "notes.txt").read_bytes() == b"line one\rline two\n"
    assert not (tmp_path / "NOTES.TXT").exists()
    with pytest.raises(FileExistsError):
        scope.get_file("NOTES.TXT", tmp_path / "copies" / "notes.txt")
    assert not (tmp_path / "NOTES.TXT").exists()
    scope.get_file("NOTES.TXT", tmp_path / "copies" / "notes.txt", overwrite=True)


def test_utility_methods(scope):
    assert "VQD4k18" in scope.identity()
    assert scope.self_test() == (0, "No Error")
    assert scope.errors() == []
    scope.write("NO:SUCH:THING")
    scope.write("ALSO:NOTHING")
    assert scope.errors() == [(-113, "Undefined header"), (-113, "Undefined header")]
    assert scope.query("*IDN?") == scope.identity()
    assert scope.last_status >= 0


def test_cursors_placed_and_read_back(scope):
    setup_signal(scope)
    scope.cursors("two", channel=1, t1=500, t2=1500)
    two = scope.read_cursors(1)
    assert (two.t1, two.t2, two.dt, two.tphase, two.vphase) == (500, 1500, 1000, None, None)
    assert two.dv == two.v2 - two.v1
    scope.cursors("phase", channel=1, t1=0, t2=1000, tphase=2000)
    phase = scope.read_cursors(1)
    assert phase.tphase == 2000 and phase.vphase is not None


def test_plot_draws_or_says_how_to_install_matplotlib(scope):
    setup_signal(scope)
    scope.channel(2, range="8V")
    trace, other = scope.read_trace(1), scope.read_trace(2)
    assert trace.summary().startswith(repr(trace)) and "volts from " in trace.summary()
    try:
        import matplotlib
    except ImportError:
        with pytest.raises(ImportError, match="apt-get install python3-matplotlib"):
            trace.plot()
        assert trace._repr_png_() is None
        return
    matplotlib.use("Agg")
    ax = trace.plot()
    assert len(ax.lines[0].get_xdata()) == trace.samples
    other.plot(ax)
    assert [text.get_text() for text in ax.get_legend().get_texts()] == \
        ["channel 1 (4V, 500us/div)", "channel 2 (8V, 500us/div)"]
    assert trace._repr_png_().startswith(b"\x89PNG\r\n")


def test_get_file_touches_no_other_file(scope, tmp_path, monkeypatch):
    monkeypatch.chdir(tmp_path)
    (tmp_path / "NOTES.TXT").write_bytes(b"on the instrument\r\n")
    scope.put_file(tmp_path / "NOTES.TXT")
    (tmp_path / "NOTES.TXT").write_bytes(b"the user's own notes")
    (tmp_path / "elsewhere.txt").write_bytes(b"old copy")
    with pytest.raises(FileExistsError):
        scope.get_file("NOTES.TXT", "elsewhere.txt")
    assert (tmp_path / "elsewhere.txt").read_bytes() == b"old copy"
    scope.get_file("NOTES.TXT", "elsewhere.txt", overwrite=True)
    assert (tmp_path / "elsewhere.txt").read_bytes() == b"on the instrument\r\n"
    scope.get_file("NOTES.TXT", tmp_path / "fresh.txt")
    assert (tmp_path / "fresh.txt").read_bytes() == b"on the instrument\r\n"
    assert (tmp_path / "NOTES.TXT").read_bytes() == b"the user's own notes"
    assert sorted(os.listdir(tmp_path)) == ["NOTES.TXT", "elsewhere.txt", "fresh.txt"]
    with pytest.raises(FileNotFoundError):
        scope.get_file("ABSENT.TXT", tmp_path / "absent.txt")
    with pytest.raises(FileNotFoundError, match="does not exist"):
        scope.recall_setup(tmp_path / "ABSENT.CFG")


def test_block_answers_are_read_by_their_length(scope, tmp_path):
    setup_signal(scope)
    with pytest.raises(vqd4k18.Vqd4k18Error, match="binary block: read it with query_binary"):
        scope.query("TRAC? INT1")
    assert scope.query("*IDN?") == scope.identity()  # nothing of the block is left on the line
    scope.write("FORM:DINT 1")  # the record layout that is one block
    record = scope.query_binary("TRAC? INT1")
    assert len(record) == 200034 and b"\r" in record
    assert scope.measure("freq") == 1000.0
    content = bytes(range(256)) * 4 + b"\r\n\r\n"
    (tmp_path / "DATA.BIN").write_bytes(content)
    scope.put_file(tmp_path / "DATA.BIN")
    assert scope.query_binary('MMEM:DATA? "DATA.BIN"') == content
    assert scope.query_binary_values('MMEM:DATA? "DATA.BIN"', datatype="B")[:3] == [0, 1, 2]
    words = scope.query_binary_values('MMEM:DATA? "DATA.BIN"', datatype="H", is_big_endian=True, container=numpy.array)
    assert words.dtype == numpy.dtype(">u2") and words[0] == 0x0001
    with pytest.raises(vqd4k18.DriverError, match="more than max_bytes=100"):
        scope.query_binary("TRAC? INT1", max_bytes=100)
    assert scope.query("*IDN?") == scope.identity()
    scope.write_raw(b"*IDN?\r")
    assert scope.read_raw() == scope.identity().encode() + b"\r"
    scope.write_raw(b'MMEM:DATA? "DATA.BIN"\r')
    assert scope.read_raw() == b"#41028" + content + b"\r"  # a carriage return in the block is data
    assert scope.query("*IDN?") == scope.identity()


def test_timeouts_are_a_property_and_unknown_attributes_are_refused(scope_simulator):
    with vqd4k18.open(scope_simulator.resource) as scope:
        assert scope.timeout == 4.0
        scope.timeout = "10 s"
        assert scope.timeout == 10.0
        with pytest.raises(AttributeError):
            scope.timout = 1
        with pytest.raises(ValueError, match="timeout: 0 s is outside 1 ms to 3600 s"):
            scope.timeout = 0
        assert scope.timeout == 10.0


def test_an_instrument_slower_than_the_default_time_out_opens_with_a_longer_one():
    # Every answer leaves 600 ms late: a time-out of 300 ms cannot open it, one of 2 s can.
    with vqd4k18.Simulator(faults={"delay": 600}) as simulator:
        with vqd4k18.open(simulator.resource, timeout=2, reset=False) as scope:
            assert scope.timeout == 2.0 and "VQD4k18" in scope.identity()
        begun = time.monotonic()
        with pytest.raises(vqd4k18.InstrumentTimeout):
            vqd4k18.open(simulator.resource, timeout=0.3, reset=False)
        assert time.monotonic() - begun < 2


def test_the_star_import_leaves_open_alone():
    names = {}
    exec("from vqd4k18 import *", names)
    assert "open" not in names and "Scope" in names and "Quantity" in names
    assert vqd4k18.open is vqd4k18.scope.open
