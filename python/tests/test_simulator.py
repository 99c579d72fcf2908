"""vqd4k18.Simulator: the program's signal settings and faults reached by name."""
import pytest

import vqd4k18
from conftest import simulator_offers


def test_signal_settings_reach_the_simulator():
    if not simulator_offers("--frequency"):
        pytest.skip("this build's vqd4k18-sim has no signal settings")
    with vqd4k18.Simulator(signals={1: {"frequency": 2500, "amplitude": 0.5}, 2: {"shape": "sine"}}) as simulator, \
            vqd4k18.open(simulator.resource) as scope:
        for channel in (1, 2):
            scope.channel(channel, range="4V")
        scope.timebase("500us")
        scope.edge_trigger()
        scope.run()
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
