"""A pytest plugin: simulated instruments for a test bench's own tests.

Fixtures:

- `scope_simulator`: a running vqd4k18.Simulator, stopped after the test. Its options (those of
  vqd4k18.Simulator: idn, record, faults, signals, options) come from the test's marker:

      @pytest.mark.scope_simulator(signals={1: {"frequency": 2500}}, faults={"delay": 50})
      def test_bench(scope): ...

- `scope`: an open vqd4k18.Scope on that simulator, closed after the test.
- `scope_simulator_factory`: a function that starts further simulators with any of those
  options, each stopped after the test.
- `scope_replay`: a function that serves a capture (vqd4k18.capture) again in place of the
  instrument: `scope_replay(path, pace="fast", match="exact")` gives a running vqd4k18.Replay,
  whose .resource a test opens; after the test it fails the test, with the replay's report,
  unless the capture was followed to its end:

      def test_bench_against_the_recording(scope_replay):
          with vqd4k18.open(scope_replay("bench.cap").resource) as scope:
              run_my_bench(scope)

pytest loads the plugin by itself for an installed package; in a source tree name it in a
conftest.py: `pytest_plugins = ["vqd4k18.pytest_plugin"]`.
"""
from typing import Any, Callable, Iterator, List

import pytest

from .scope import Scope
from .scope import open as open_scope
from .replay import Replay
from .simulator import Simulator

MARKER = "scope_simulator"


def pytest_configure(config: Any) -> None:
    config.addinivalue_line("markers", f"{MARKER}(**options): the options of the test's simulated instrument "
                                       "(idn, record, faults, signals, options: those of vqd4k18.Simulator)")


@pytest.fixture
def scope_simulator_factory() -> Iterator[Callable[..., Simulator]]:
    """Starts simulators: factory(**options) gives a running one; all are stopped afterwards."""
    started: List[Simulator] = []

    def start(**options: Any) -> Simulator:
        simulator = Simulator(**options).start()
        started.append(simulator)
        return simulator

    yield start
    for simulator in started:
        simulator.stop()


@pytest.fixture
def scope_simulator(request: Any, scope_simulator_factory: Callable[..., Simulator]) -> Simulator:
    """A simulated instrument with the options of the test's scope_simulator marker."""
    marker = request.node.get_closest_marker(MARKER)
    return scope_simulator_factory(**(marker.kwargs if marker else {}))


@pytest.fixture
def scope(scope_simulator: Simulator) -> Iterator[Scope]:
    """An open Scope on the test's simulated instrument."""
    with open_scope(scope_simulator.resource) as opened:
        yield opened


@pytest.fixture
def scope_replay() -> Iterator[Callable[..., Replay]]:
    """Serves captures again: scope_replay(path, **options) gives a running Replay; each is
    verified after the test (a departure from its capture, or a capture not served whole, fails
    the test with the replay's report)."""
    started: List[Replay] = []

    def start(path: Any, **options: Any) -> Replay:
        replay = Replay(path, **options).start()
        started.append(replay)
        return replay

    yield start
    for replay in started:
        replay.verify()
