"""A pytest plugin: the fixture scope_simulator gives each test a simulated instrument.

Enable it with `pytest -p vqd4k18.pytest_plugin`, or `pytest_plugins = ["vqd4k18.pytest_plugin"]`
in a conftest.py; then `vqd4k18.open(scope_simulator.resource)` opens it.
"""
import pytest

from .simulator import Simulator


@pytest.fixture
def scope_simulator():
    with Simulator() as simulator:
        yield simulator
