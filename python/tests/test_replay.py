"""A session captured from Python and served again: the same readings, and a departure reported."""
import pytest

import vqd4k18
from conftest import setup_signal


def bench(scope):
    """A configuration, a trace and a measurement: what a user's bench might do."""
    setup_signal(scope)
    trace = scope.read_trace(1)
    return trace.volts.copy(), trace.interval, float(scope.measure("freq", channel=1))


def test_a_captured_session_replays_to_the_same_readings(tmp_path, scope_simulator, scope_replay):
    path = tmp_path / "bench.cap"
    with vqd4k18.capture(path):
        with vqd4k18.open(scope_simulator.resource) as scope:
            live = bench(scope)
    assert "VQD4K18_CAPTURE" not in __import__("os").environ
    with vqd4k18.open(scope_replay(path).resource) as scope:
        replayed = bench(scope)
    assert (replayed[0] == live[0]).all()
    assert replayed[1:] == live[1:]


def test_a_changed_session_gets_an_error_and_the_report_names_the_command(tmp_path, scope_simulator):
    path = tmp_path / "bench.cap"
    with vqd4k18.capture(path):
        with vqd4k18.open(scope_simulator.resource) as scope:
            scope.measure("freq", channel=1)
    replay = vqd4k18.Replay(path).start()
    with vqd4k18.open(replay.resource) as scope:
        with pytest.raises(vqd4k18.DriverError):
            scope.measure("ptp", channel=1)
    with pytest.raises(vqd4k18.ReplayError, match=r'received ".*MEAS:P" \(first difference at byte \d+, expected "FREQ\? INT1'):
        replay.verify()


def test_a_capture_that_is_not_one_is_refused(tmp_path):
    with pytest.raises(FileNotFoundError):
        vqd4k18.Replay(tmp_path / "missing.cap")
    with pytest.raises(ValueError, match="pace"):
        vqd4k18.Replay(__file__, pace="slow")
