"""Errors: each failure raises its exception with the driver's message; a bad Python argument
is refused before anything is sent."""
import os
import subprocess
import sys
import threading
import time

import pytest

import vqd4k18
from vqd4k18 import lib
from vqd4k18.errors import message_of

VI_ERROR_RSRC_NFOUND = -1073807343  # 0xBFFF0011


class SilentLine:
    """A pseudo-terminal with no instrument behind it: the test reads what the driver sends."""

    def __init__(self):
        self.master, self.slave = os.openpty()
        os.set_blocking(self.master, False)
        self.resource = f"ASRL{os.ttyname(self.slave)}::INSTR"

    def sent(self):
        data = b""
        while True:
            try:
                chunk = os.read(self.master, 65536)
            except BlockingIOError:
                return data
            if not chunk:
                return data
            data += chunk

    def sent_until(self, end, timeout=10):
        data = b""
        deadline = time.monotonic() + timeout
        while not data.endswith(end) and time.monotonic() < deadline:
            time.sleep(0.005)
            data += self.sent()
        return data

    def close(self):
        os.close(self.master)
        os.close(self.slave)


@pytest.fixture
def silent_line():
    line = SilentLine()
    yield line
    line.close()


BAD_ARGUMENTS = [
    (lambda s: s.channel(3), ValueError, "input: 3 is not one of 1, 2"),
    (lambda s: s.channel(1, range="5V"), ValueError, "range: 5 V is not an allowed value (nearest: 4V or 8V)"),
    (lambda s: s.channel(1, range="four volts"), ValueError, "range: 'four volts' is not one of 20mV, 40mV"),
    (lambda s: s.channel(1, bandwidth=-5), ValueError, "bandwidth: -5 Hz is outside 0 Hz to 1 GHz"),
    (lambda s: s.channel(1, bandwidth=float("nan")), ValueError, "bandwidth: nan is not a finite number"),
    (lambda s: s.channel(1, bandwidth=float("inf")), ValueError, "bandwidth: inf is not a finite number"),
    (lambda s: s.channel(1, range="800mV", offset=2.5), ValueError, "offset: 2.5 V is outside -2 V to 2 V"),
    (lambda s: s.edge_trigger(level=1e6), ValueError, "level: 1 MV is outside -800 V to 800 V"),
    (lambda s: s.edge_trigger(holdoff=0), ValueError, "holdoff: 0 s is outside 40 ns to 10.5 s"),
    (lambda s: s.video_trigger(standard=525, line=600), ValueError, "line: 600 is outside 1 to 525"),
    (lambda s: s.save_setup("bench.txt"), ValueError, "path: a setup file's name ends in .CFG"),
    (lambda s: s.timebase(3e-4), ValueError, "timebase: 300 µs is not an allowed value (nearest: 200us or 500us)"),
    (lambda s: s.channel(1, coupling="gnd2"), ValueError, "coupling: 'gnd2' is not one of ac, dc, gnd"),
    (lambda s: s.channel(1, range="20mV", probe=10), ValueError, "allows 160mV to 800V"),
    (lambda s: s.channel(1, probe=5), ValueError, "probe: 5 is not one of 1, 10, 100, 1000"),
    (lambda s: s.channel(1, offset="half"), ValueError, "offset: 'half' is not a number of V"),
    (lambda s: s.channel(1, offset=[0.5]), TypeError, "offset: expected a number, not list"),
    (lambda s: s.channel(True), TypeError, "input: expected an input number, not bool"),
    (lambda s: s.timebase("3us"), ValueError, "timebase: 3 µs is not an allowed value (nearest: 2.5us or 5us); choose one of 1ns, 2ns"),
    (lambda s: s.timebase("500us", pretrigger=0.0126), ValueError, "pretrigger: 12.6 ms is outside the window of timebase 500us: -5 ms to 12.5 ms"),
    (lambda s: s.edge_trigger(slope="up"), ValueError, "slope: 'up' is not one of falling, rising"),
    (lambda s: s.edge_trigger(mode="normal"), ValueError, "mode: 'normal' is not one of continuous, auto, single"),
    (lambda s: s.count_trigger(events=3.5), TypeError, "events: expected an integer, not float"),
    (lambda s: s.video_trigger(standard=600), ValueError, "standard: 600 is not one of 525, 625"),
    (lambda s: s.measure("frequency"), ValueError, "measurement: 'frequency' is not one of min, max"),
    (lambda s: s.read_trace(0), ValueError, "channel: 0 is not one of 1, 2"),
    (lambda s: s.cursors("three"), ValueError, "mode: 'three' is not one of off, two, phase"),
    (lambda s: s.write("A\0B"), ValueError, "command: holds a NUL character"),
    (lambda s: s.put_file(42), TypeError, "path: expected a string, not int"),
]


def open_answering_status(line):
    """Opens a session on the line, answering the status query that ends the opening."""
    opened = []
    opener = threading.Thread(target=lambda: opened.append(vqd4k18.open(line.resource, id_query=False, reset=False)))
    opener.start()
    line.sent_until(b"*ESR?\r")
    os.write(line.master, b"0\r")
    opener.join()
    return opened[0]


def test_bad_arguments_send_nothing(silent_line):
    with open_answering_status(silent_line) as scope:
        for call, kind, words in BAD_ARGUMENTS:
            with pytest.raises(kind) as refused:
                call(scope)
            assert words in str(refused.value)
        # Anything a refused call had sent would arrive before this, which proves the line works.
        scope.write("PING")
        assert silent_line.sent_until(b"PING\r") == b"PING\r"


def test_a_silent_instrument_times_out(silent_line):
    with pytest.raises(vqd4k18.InstrumentTimeout) as timed_out:
        vqd4k18.open(silent_line.resource)
    assert timed_out.value.status == lib.VI_ERROR_TMO
    assert timed_out.value.message == message_of(lib.VI_ERROR_TMO)
    assert "cannot open" in str(timed_out.value) and timed_out.value.message in str(timed_out.value)


def test_a_parameter_the_driver_refuses_names_the_python_argument(scope, monkeypatch):
    # The package checks first; with its window wider than the driver's, the driver's refusal
    # still names the argument the user wrote.
    monkeypatch.setitem(vqd4k18.choices.LIMITS, "level", (-1e9, 1e9, "V"))
    with pytest.raises(vqd4k18.ParameterError) as refused:
        scope.edge_trigger(level=900.0)
    assert refused.value.status == lib.VI_ERROR_PARAMETER7
    assert refused.value.argument == "level"
    assert str(refused.value) == "setting the edge trigger: level: 900.0 is refused (ERROR: Parameter 7 out of range)"
    assert isinstance(refused.value, ValueError)


def test_an_instrument_error_carries_the_error_queue(scope):
    scope.write("NOT:A:COMMAND")
    with pytest.raises(vqd4k18.InstrumentError) as refused:
        scope.run()
    assert refused.value.status == lib.VQD4K18_ERROR_INSTRUMENT
    assert refused.value.message == "ERROR: Instrument specific error"
    assert refused.value.error_queue == [(-113, "Undefined header")]
    assert "-113,Undefined header" in str(refused.value)
    assert scope.errors() == []


def test_a_missing_resource(monkeypatch):
    monkeypatch.delenv("VQD4K18_RESOURCE", raising=False)
    with pytest.raises(vqd4k18.NoResourceError, match="pass a resource .* or set VQD4K18_RESOURCE"):
        vqd4k18.open()
    with pytest.raises(vqd4k18.DriverError) as missing:
        vqd4k18.open("ASRL/nonexistent/vqd4k18-port::INSTR")
    assert missing.value.status == VI_ERROR_RSRC_NFOUND
    assert missing.value.message == message_of(VI_ERROR_RSRC_NFOUND) and missing.value.message


def test_a_resource_from_the_environment(scope_simulator, monkeypatch):
    monkeypatch.setenv("VQD4K18_RESOURCE", scope_simulator.resource)
    with vqd4k18.open() as scope:
        assert scope.resource == scope_simulator.resource


def test_a_missing_library_says_where_it_looked(tmp_path):
    script = ("import vqd4k18\n"
              "try:\n    vqd4k18.lib.vqd4k18_init\n"
              "except vqd4k18.LibraryNotFoundError as error:\n"
              "    assert isinstance(error, vqd4k18.Vqd4k18Error) and isinstance(error, OSError)\n"
              "    print(error)\n")
    environment = dict(os.environ, VQD4K18_LIBRARY=str(tmp_path / "libvqd4k18.so.1"), LD_LIBRARY_PATH="")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, env=environment,
                          check=True)
    if not done.stdout:
        pytest.skip("a libvqd4k18 is installed on the system search path")
    assert done.stdout.startswith("cannot load libvqd4k18; tried: " + str(tmp_path / "libvqd4k18.so.1"))
    assert "; libvqd4k18.so.1 (" in done.stdout and "set VQD4K18_LIBRARY" in done.stdout
    version = subprocess.run([sys.executable, "-m", "vqd4k18", "--version"], capture_output=True, text=True,
                             env=environment)
    assert version.returncode == 1 and "libvqd4k18 not found: cannot load libvqd4k18" in version.stderr


def test_an_endless_answer_is_cut_at_its_bound_and_read_away(silent_line):
    with open_answering_status(silent_line) as scope:
        scope.timeout = 0.3
        stop = threading.Event()

        def answer_forever():
            silent_line.sent_until(b"ENDLESS?\r")
            while not stop.is_set():
                try:
                    os.write(silent_line.master, b"1," * 2048)
                except BlockingIOError:
                    time.sleep(0.001)

        talker = threading.Thread(target=answer_forever)
        talker.start()
        try:
            begun = time.monotonic()
            with pytest.raises(vqd4k18.Vqd4k18Error, match="goes on past .* bytes: stopped reading it"):
                scope.query("ENDLESS?", max_bytes=100000)
            print(f"an endless answer refused after {time.monotonic() - begun:.2f} s")
        finally:
            stop.set()
            talker.join()
        assert time.monotonic() - begun < 3
