"""vqd4k18.Simulator: the program's signal settings and faults reached by name, its output read
away, and its end in bounded time."""
import gc
import os
import signal
import subprocess
import sys
import time

import pytest

import vqd4k18
from conftest import setup_signal, simulator_offers


def test_signal_settings_reach_the_simulator():
    if not simulator_offers("--frequency"):
        pytest.skip("this build's vqd4k18-sim has no signal settings")
    with vqd4k18.Simulator(signals={1: {"frequency": 2500, "amplitude": 0.5}, 2: {"shape": "sine"}}) as simulator, \
            vqd4k18.open(simulator.resource) as scope:
        setup_signal(scope, inputs=(1, 2))
        assert scope.measure("freq", channel=1) == pytest.approx(2500, rel=1e-3)
        assert scope.measure("max", channel=1) == pytest.approx(0.5, rel=1e-2)
        assert scope.measure("rms", channel=2) == pytest.approx(2 ** -0.5, rel=1e-2)


def test_a_fault_reaches_the_simulator():
    if not simulator_offers("--silent"):
        pytest.skip("this build's vqd4k18-sim has no faults")
    with vqd4k18.Simulator(faults={"silent": True, "garbage": False}) as simulator:
        with pytest.raises(vqd4k18.InstrumentTimeout):
            vqd4k18.open(simulator.resource)


def test_a_program_that_does_not_start_says_why():
    with pytest.raises(vqd4k18.Vqd4k18Error, match="did not start: .*unknown option --no-such-option"):
        vqd4k18.Simulator(options=["--no-such-option"]).start()


def test_a_verbose_simulator_keeps_answering():
    # Each command parsed is a line on its standard error: far more than a pipe holds.
    with vqd4k18.Simulator(options=["--verbose"]) as simulator, vqd4k18.open(simulator.resource) as scope:
        for _ in range(40):
            scope.write(";".join(["*CLS"] * 100))
        assert "VQD4k18" in scope.query("*IDN?")
        assert "*CLS" in simulator.output()


def test_stop_kills_a_program_that_does_not_end(monkeypatch):
    monkeypatch.setattr(vqd4k18.simulator, "STOP_SECONDS", 0.2)
    # A shell that ignores the request to end (without the sanitizers' runtime, which it lacks).
    stubborn = vqd4k18.Simulator(program="env", options=["-u", "LD_PRELOAD", "sh", "-c",
                                                         "trap '' TERM; echo /dev/null; while :; do sleep 1; done"])
    stubborn.start()
    begun = time.monotonic()
    stubborn.stop()
    assert stubborn.process.returncode == -signal.SIGKILL
    assert time.monotonic() - begun < 2


def test_a_simulator_dropped_without_stop_ends():
    dropped = vqd4k18.Simulator().start()
    process = dropped.process
    del dropped
    gc.collect()
    assert process.poll() is not None


def test_a_simulator_not_stopped_ends_with_the_interpreter():
    script = "import vqd4k18\nsimulator = vqd4k18.Simulator().start()\nprint(simulator.process.pid, flush=True)\n"
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=30, check=True)
    pid = int(done.stdout)
    deadline = time.monotonic() + 5
    while time.monotonic() < deadline and os.path.exists(f"/proc/{pid}") and not _is_zombie(pid):
        time.sleep(0.02)
    assert not os.path.exists(f"/proc/{pid}") or _is_zombie(pid)


def _is_zombie(pid):
    try:
        with open(f"/proc/{pid}/stat") as stat:
            return stat.read().rsplit(")", 1)[1].split()[0] == "Z"
    except OSError:
        return True
