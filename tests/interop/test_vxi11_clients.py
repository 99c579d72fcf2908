"""Clients written by others against `vqd4k18-sim --vxi11`, each in a process of its own:
pyvisa with its pure-Python backend, and lxi-tools. Both find the core channel through the
portmapper on port 111 of 127.0.0.1, which the simulator serves itself (or registers with)."""
import os
import shutil
import socket
import sys
import subprocess
import time

import pytest

from conftest import lock_once_its_holder_is_gone, own_answer

SIM = os.environ["VQD4K18_SIM"]
READ_SPEED = os.environ["VQD4K18_READ_SPEED"]
RECORDED_TRACE_SERVER = os.environ["VQD4K18_RECORDED_TRACE_SERVER"]
RUNS = 20
RESOURCE = "TCPIP::127.0.0.1::INSTR"
RANGE_COMMAND = "VOLT1:RANG:PTP 4V"
TRACE_QUERY = "TRAC? INT1"


@pytest.fixture
def simulator():
    """A simulator found through port 111; skips where that port cannot be had."""
    process = subprocess.Popen([SIM, "--vxi11"], stdout=subprocess.PIPE, text=True)
    try:
        # The pseudo-terminal, then the VXI-11 resource and how it is found.
        lines = [process.stdout.readline().strip() for _ in range(4)]
        if lines[1] != RESOURCE:
            pytest.fail("the simulator printed %r" % lines)
        if "port 111" not in lines[2] or "cannot be had" in lines[2]:
            pytest.skip("port 111 of 127.0.0.1 cannot be had here: " + lines[2])
        yield process
    finally:
        process.terminate()
        process.wait(timeout=10)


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


@pytest.fixture
def recorded_trace():
    """A server of one recorded trace on port 111; skips where that port cannot be had."""
    process = subprocess.Popen([RECORDED_TRACE_SERVER], stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        line = process.stdout.readline().split()
        if not line:
            pytest.skip("port 111 of 127.0.0.1 cannot be had here")
        yield int(line[1])
    finally:
        process.stdin.close()
        process.wait(timeout=10)


def test_this_layer_reads_a_trace_five_times_faster_than_pyvisa_py(recorded_trace):
    pyvisa = pytest.importorskip("pyvisa")
    pytest.importorskip("pyvisa_py")
    ours = subprocess.run([READ_SPEED, RESOURCE, TRACE_QUERY + "\n", str(RUNS)], check=True,
                          stdout=subprocess.PIPE, text=True, timeout=60).stdout.split()
    ours_seconds, size = float(ours[0]), int(ours[1])
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(RESOURCE)
    try:
        inst.timeout = 5000
        inst.read_termination = None
        best = float("inf")
        for _ in range(RUNS):
            start = time.perf_counter()
            inst.write(TRACE_QUERY)
            block = inst.read_raw()
            best = min(best, time.perf_counter() - start)
    finally:
        inst.close()
        rm.close()
    assert len(block) == size == recorded_trace > 200000
    print("%d bytes: this layer %.0f us, pyvisa-py %.0f us, %.1f times faster"
          % (size, ours_seconds * 1e6, best * 1e6, best / ours_seconds))
    if os.environ.get("VQD4K18_COMPARE_SPEEDS") != "1":
        pytest.skip("speeds are compared in the optimised build without sanitizers")
    assert best >= 5 * ours_seconds


CLIENT = os.path.join(os.path.dirname(__file__), "shared_instrument_client.py")
ROUNDS = 200


@pytest.fixture
def lan_simulator():
    """A simulator on its pseudo-terminal, a raw socket and VXI-11 at once: (socket, VXI-11) names."""
    process = subprocess.Popen([SIM, "--vxi11", "--tcp", "0"], stdout=subprocess.PIPE, text=True)
    try:
        lines = [process.stdout.readline().strip() for _ in range(5)]
        if not lines[1].endswith("::SOCKET") or not lines[2].endswith("::INSTR"):
            pytest.fail("the simulator printed %r" % lines)
        if "port 111" not in lines[3] or "cannot be had" in lines[3]:
            pytest.skip("port 111 of 127.0.0.1 cannot be had here: " + lines[3])
        yield process, lines[1], lines[2]
    finally:
        process.terminate()
        process.wait(timeout=10)


def test_pyvisa_py_clients_at_once_each_get_their_own_answers(lan_simulator):
    pytest.importorskip("pyvisa")
    pytest.importorskip("pyvisa_py")
    _, socket_name, vxi11_name = lan_simulator
    identity = own_answer("*IDN?").decode().rstrip("\r")
    resources = [vxi11_name] * 4 + [socket_name] * 2
    clients = [subprocess.Popen([sys.executable, CLIENT, name, str(number), str(ROUNDS), identity],
                                stdout=subprocess.PIPE, text=True)
               for number, name in enumerate(resources, start=1)]
    outputs = [client.communicate(timeout=100)[0].strip() for client in clients]
    assert outputs == ["ok %d" % ROUNDS] * len(resources)


def test_a_lock_held_by_a_process_ends_with_it(lan_simulator):
    pyvisa = pytest.importorskip("pyvisa")
    pytest.importorskip("pyvisa_py")
    from pyvisa import constants, errors
    _, _, vxi11_name = lan_simulator
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import sys, pyvisa; rm = pyvisa.ResourceManager('@py'); inst = rm.open_resource(sys.argv[1]); "
         "inst.lock_excl(); print('locked', flush=True); sys.stdin.read()", vxi11_name],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    try:
        assert holder.stdout.readline().strip() == "locked"
        rm = pyvisa.ResourceManager("@py")
        inst = rm.open_resource(vxi11_name)
        try:
            inst.timeout = 2000
            inst.read_termination = "\r"
            # pyvisa-py asks without the wait-lock flag: refused at once, error 11.
            with pytest.raises(errors.VisaIOError) as refused:
                inst.lock_excl()
            assert refused.value.error_code == constants.StatusCode.error_resource_locked
            with pytest.raises(errors.VisaIOError):
                inst.query("*OPC?")
            holder.kill()
            holder.wait(timeout=10)
            lock_once_its_holder_is_gone(inst)
            assert inst.query("*OPC?") == "1"
            inst.unlock()
        finally:
            inst.close()
            rm.close()
    finally:
        if holder.poll() is None:
            holder.kill()
            holder.wait(timeout=10)


def start_vxi11_simulator(*options):
    """A simulator serving VXI-11: (process, the four lines it printed)."""
    process = subprocess.Popen([SIM, "--vxi11", *options], stdout=subprocess.PIPE, text=True)
    return process, [process.stdout.readline().strip() for _ in range(4)]


def stop(process):
    process.terminate()
    process.wait(timeout=10)


def test_a_second_simulator_serves_on_the_next_loopback_address_and_its_name_opens():
    pyvisa = pytest.importorskip("pyvisa")
    pytest.importorskip("pyvisa_py")
    first, lines = start_vxi11_simulator("--idn", "VQD4k18 Simulator,FIRST,1,1.0")
    try:
        if "port 111" not in lines[2] or "cannot be had" in lines[2]:
            pytest.skip("port 111 of 127.0.0.1 cannot be had here: " + lines[2])
        second, second_lines = start_vxi11_simulator("--idn", "VQD4k18 Simulator,SECOND,1,1.0")
        try:
            assert second_lines[1] == "TCPIP::127.0.0.2::INSTR", second_lines
            assert "registered" not in second_lines[2]
            rm = pyvisa.ResourceManager("@py")
            try:
                for name, model in ((lines[1], "FIRST"), (second_lines[1], "SECOND")):
                    inst = rm.open_resource(name)
                    inst.read_termination = "\r"
                    inst.timeout = 5000
                    assert inst.query("*IDN?").split(",")[1] == model
                    inst.close()
            finally:
                rm.close()
        finally:
            stop(second)
    finally:
        stop(first)


def test_every_network_is_named_by_the_host_name():
    process, lines = start_vxi11_simulator("--listen", "0.0.0.0", "--tcp", "0")
    try:
        host = socket.gethostname()
        assert lines[1].startswith("TCPIP::%s::" % host) and lines[1].endswith("::SOCKET"), lines
        assert lines[2] == "TCPIP::%s::INSTR" % host
    finally:
        stop(process)
