"""Clients written by others against `vqd4k18-sim --vxi11`, each in a process of its own:
pyvisa with its pure-Python backend, and lxi-tools. Both find the core channel through the
portmapper on port 111 of 127.0.0.1, which the simulator serves itself (or registers with)."""
import os
import shutil
import subprocess

import pytest

SIM = os.environ["VQD4K18_SIM"]
SIM_ANSWER = os.environ["VQD4K18_SIM_ANSWER"]
RESOURCE = "TCPIP::127.0.0.1::INSTR"
RANGE_COMMAND = "VOLT1:RANG:PTP 4V"
TRACE_QUERY = "TRAC? INT1"


@pytest.fixture
def simulator():
    """A simulator found through port 111; skips where that port cannot be had."""
    process = subprocess.Popen([SIM, "--vxi11"], stdout=subprocess.PIPE, text=True)
    try:
        lines = [process.stdout.readline().strip() for _ in range(3)]
        if lines[0] != RESOURCE:
            pytest.fail("the simulator printed %r" % lines)
        if "port 111" not in lines[1] or "cannot be had" in lines[1]:
            pytest.skip("port 111 of 127.0.0.1 cannot be had here: " + lines[1])
        yield process
    finally:
        process.terminate()
        process.wait(timeout=10)


def own_answer(*messages):
    """What a fresh simulator answers to the last of these messages."""
    return subprocess.run([SIM_ANSWER, *messages], check=True, stdout=subprocess.PIPE, timeout=30).stdout


def test_pyvisa_py(simulator):
    pyvisa = pytest.importorskip("pyvisa")
    pytest.importorskip("pyvisa_py")
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(RESOURCE)
    try:
        inst.timeout = 5000
        inst.read_termination = "\r"
        inst.write_termination = "\n"
        assert inst.query("*IDN?").startswith("VQD4k18 Simulator,")
        inst.write(RANGE_COMMAND)
        assert inst.query("VOLT1:RANG:PTP?") == "4V"
        # The block holds carriage returns: read to the END of the message, not to a character.
        inst.read_termination = None
        inst.write(TRACE_QUERY)
        block = inst.read_raw()
    finally:
        inst.close()
        rm.close()
    expected = own_answer("*IDN?", RANGE_COMMAND, "VOLT1:RANG:PTP?", TRACE_QUERY)
    assert len(block) > 200000
    assert block == expected


def lxi_scpi(*arguments):
    return subprocess.run(["lxi", "scpi", "--address", "127.0.0.1", "--timeout", "5", *arguments],
                          check=True, stdout=subprocess.PIPE, timeout=30).stdout


def test_lxi_tools(simulator):
    if not shutil.which("lxi"):
        pytest.skip("lxi-tools is not installed")
    assert lxi_scpi("*IDN?").startswith(b"VQD4k18 Simulator,")
    lxi_scpi(RANGE_COMMAND)
    assert lxi_scpi("VOLT1:RANG:PTP?").rstrip(b"\r\n") == b"4V"
    # In hexadecimal, every byte of the answer as it came.
    block = bytes(int(word, 16) for word in lxi_scpi("--hex", TRACE_QUERY).split())
    expected = own_answer("*IDN?", RANGE_COMMAND, "VOLT1:RANG:PTP?", TRACE_QUERY)
    assert len(block) > 200000
    assert block == expected
