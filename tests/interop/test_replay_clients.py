"""A pyvisa-py session, in a process of its own, captured by `vqd4k18-sim --capture` over its raw
socket (or by `vqd4k18-gateway --capture` in front of the simulator's line) and served again by
`vqd4k18-sim --replay` to pyvisa-py: the same answers, byte for byte; a session that asks for
something else gets an error at once and the replay says where."""
import os
import subprocess

import pytest

SIM = os.environ["VQD4K18_SIM"]
GATEWAY = os.environ["VQD4K18_GATEWAY"]
TRACE_BYTES = 8 + 200034 + 5  # "#6200034", the block's data, and the five bytes after it


def served(*options):
    """vqd4k18-sim with these options and a raw socket on a free port: (process, resource name)."""
    process = subprocess.Popen([SIM, "--tcp", "0", *options], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                               text=True)
    process.stdout.readline()  # the pseudo-terminal
    return process, process.stdout.readline().strip()


def stopped(process):
    """Ends the program (if it has not ended itself): its exit status and standard error."""
    if process.poll() is None:
        process.terminate()
    _, err = process.communicate(timeout=10)
    return process.returncode, err


def session(resource, range_text="4V"):
    """What pyvisa-py gets for an identity, a range set and read back, and a trace read by its length."""
    pyvisa = pytest.importorskip("pyvisa", reason="python3-pyvisa is not installed")
    pytest.importorskip("pyvisa_py", reason="python3-pyvisa-py is not installed")
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(resource)
    try:
        inst.timeout = 3000
        inst.read_termination = "\r"
        inst.write_termination = "\r"
        identity = inst.query("*IDN?")
        inst.write(f"VOLT1:RANG:PTP {range_text}")
        read_back = inst.query("VOLT1:RANG:PTP?")
        inst.write("FORM INT;FORM:DINT 1;:TRAC? INT1")
        inst.read_termination = None
        block = inst.read_bytes(TRACE_BYTES)
        return identity, read_back, block
    finally:
        inst.close()
        rm.close()


def expect_replayed(capture, live):
    """The capture served again gives pyvisa-py what the live session got, and is served whole."""
    process, resource = served("--replay", str(capture), "--pace", "fast")
    try:
        replayed = session(resource)
    finally:
        status, err = stopped(process)
    assert replayed == live
    assert status == 0, err


def test_a_pyvisa_py_session_captured_replays_to_pyvisa_py(tmp_path):
    capture = tmp_path / "pyvisa.cap"
    process, resource = served("--capture", str(capture))
    try:
        live = session(resource)
    finally:
        stopped(process)
    assert live[0].startswith("VQD4k18") and live[1] == "4V" and live[2].startswith(b"#6200034")
    expect_replayed(capture, live)

    process, resource = served("--replay", str(capture), "--pace", "fast")
    try:
        pyvisa = pytest.importorskip("pyvisa")
        with pytest.raises(pyvisa.errors.VisaIOError):
            session(resource, range_text="8V")
    finally:
        status, err = stopped(process)
    assert status == 1
    assert 'expected "VOLT1:RANG:PTP 4V\\r' in err and 'received "VOLT1:RANG:PTP 8' in err, err


def test_a_session_through_the_gateway_captured_there_replays_to_pyvisa_py(tmp_path):
    capture = tmp_path / "gateway.cap"
    simulator = subprocess.Popen([SIM], stdout=subprocess.PIPE, text=True)
    device = simulator.stdout.readline().strip()
    gateway = subprocess.Popen([GATEWAY, "--tcp", "0", "--capture", str(capture), f"ASRL{device}::INSTR"],
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        names = [gateway.stdout.readline().strip() for _ in range(4)]
        socket_name = next(name for name in names if name.endswith("::SOCKET"))
        live = session(socket_name)
    finally:
        stopped(gateway)
        stopped(simulator)
    assert live[0].startswith("VQD4k18") and live[1] == "4V"
    expect_replayed(capture, live)
