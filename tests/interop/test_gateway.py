"""vqd4k18-gateway in front of the simulator's pseudo-terminal, used as an instrument on the
network by clients written by others (pyvisa-py, lxi-tools) and by this project's own driver and
program. Run in a network namespace of its own: the gateway's portmapper takes port 111."""
import os
import re
import shutil
import socket
import subprocess
import sys
import threading
import time

import pytest

from conftest import lock_once_its_holder_is_gone, own_answer

SIM = os.environ["VQD4K18_SIM"]
GATEWAY = os.environ["VQD4K18_GATEWAY"]
CLI = os.environ["VQD4K18_CLI"]
TRACE_ROUNDS = os.environ["VQD4K18_TRACE_ROUNDS"]
CLIENT = os.path.join(os.path.dirname(__file__), "shared_instrument_client.py")
VXI11 = "TCPIP::127.0.0.1::INSTR"


def start_simulator(*options):
    process = subprocess.Popen([SIM, *options], stdout=subprocess.PIPE, text=True)
    return process, process.stdout.readline().strip()


def stop(process):
    if process.poll() is None:
        process.terminate()
        process.wait(timeout=10)


class Gateway:
    """A simulator, a link naming its terminal (so that another can take its place on the same
    name) and the gateway on that line."""

    def __init__(self, folder, *options, simulator=()):
        self.line = str(folder / "line")
        self.sim, device = start_simulator(*simulator)
        os.symlink(device, self.line)
        self.process = subprocess.Popen([GATEWAY, "--tcp", "0", *options, "ASRL%s::INSTR" % self.line],
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        self.lines = [self.process.stdout.readline().strip() for _ in range(5)]
        self.vxi11, self.found_by, _, self.socket, self.sharing = self.lines

    def replug(self):
        """The instrument comes back on the same line."""
        self.sim, device = start_simulator()
        os.remove(self.line)
        os.symlink(device, self.line)

    def close(self):
        stop(self.process)
        stop(self.sim)


@pytest.fixture
def gateway(tmp_path):
    served = Gateway(tmp_path)
    try:
        assert served.vxi11 == VXI11, served.lines
        assert served.socket.startswith("TCPIP::127.0.0.1::") and served.socket.endswith("::SOCKET"), served.lines
        assert served.sharing.endswith(": " + own_answer("*IDN?").decode().rstrip("\r")), served.lines
        if "port 111" not in served.found_by or "cannot be had" in served.found_by:
            pytest.skip("port 111 cannot be had here: " + served.found_by)
        yield served
    finally:
        served.close()


def pyvisa_session(resource, timeout=5000):
    pyvisa = pytest.importorskip("pyvisa")
    pytest.importorskip("pyvisa_py")
    inst = pyvisa.ResourceManager("@py").open_resource(resource)
    inst.timeout = timeout
    inst.read_termination = "\r"
    inst.write_termination = "\n"
    return inst


def test_clients_at_once_each_get_their_own_answers(gateway):
    pytest.importorskip("pyvisa_py")
    identity = own_answer("*IDN?").decode().rstrip("\r")
    resources = [gateway.vxi11] * 4 + [gateway.socket] * 2
    rounds = 150
    clients = [subprocess.Popen([sys.executable, CLIENT, name, str(number), str(rounds), identity],
                                stdout=subprocess.PIPE, text=True)
               for number, name in enumerate(resources, start=1)]
    outputs = [client.communicate(timeout=100)[0].strip() for client in clients]
    assert outputs == ["ok %d" % rounds] * len(resources)


def test_locks_and_unread_answers_are_each_clients_own(gateway):
    from pyvisa import constants, errors
    holder = subprocess.Popen(
        [sys.executable, "-c",
         "import sys, pyvisa; inst = pyvisa.ResourceManager('@py').open_resource(sys.argv[1]); "
         "inst.lock_excl(); print('locked', flush=True); sys.stdin.read()", gateway.vxi11],
        stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    other = pyvisa_session(gateway.vxi11, timeout=1000)
    try:
        assert holder.stdout.readline().strip() == "locked"
        with pytest.raises(errors.VisaIOError) as refused:
            other.lock_excl()
        assert refused.value.error_code == constants.StatusCode.error_resource_locked
        with pytest.raises(errors.VisaIOError):
            other.query("*OPC?")
        holder.kill()
        holder.wait(timeout=10)
        lock_once_its_holder_is_gone(other)
        assert other.query("*OPC?") == "1"
        other.unlock()

        # An answer left unread by a client that goes is nobody else's; a device clear from one
        # link leaves another link's answer where it is.
        leaving = pyvisa_session(gateway.socket)
        leaving.write("*IDN?")
        leaving.close()
        asking = pyvisa_session(gateway.vxi11)
        asking.write("*ESE 12")
        assert asking.query("*ESE?") == "12"
        asking.write("*IDN?")
        other.clear()
        assert asking.read().startswith("VQD4k18 Simulator,")
        # A new message over an unread answer: the answer is dropped, -410 in the sender's queue.
        asking.write("*IDN?")
        asking.write("*ESE?")
        assert asking.read() == "12"
        assert other.query("SYST:ERR?") == '0,"No error"'
        assert asking.query("SYST:ERR?") == '-410,"Query INTERRUPTED"'
        asking.close()
    finally:
        other.close()
        if holder.poll() is None:
            holder.kill()
            holder.wait(timeout=10)


@pytest.mark.parametrize("upstream", ["raw socket", "VXI-11"])
def test_an_instrument_on_the_network_shared_as_one_on_a_line(upstream):
    sim = subprocess.Popen([SIM, "--vxi11", "--tcp", "0"], stdout=subprocess.PIPE, text=True)
    shared = None
    try:
        sim_names = [sim.stdout.readline().strip() for _ in range(5)]
        resource = sim_names[1] if upstream == "raw socket" else sim_names[2]
        shared = subprocess.Popen([GATEWAY, "--tcp", "0", resource], stdout=subprocess.PIPE, text=True)
        names = [shared.stdout.readline().strip() for _ in range(5)]
        assert names[4].startswith("sharing " + resource), names
        for name in (names[0], names[3]):
            inst = pyvisa_session(name)
            try:
                assert inst.query("*IDN?").startswith("VQD4k18 Simulator,")
                # The block holds carriage returns: read to the END of the message, or by its length.
                inst.read_termination = None
                inst.write("TRAC? INT1")
                expected = own_answer("*IDN?", "TRAC? INT1")
                got = inst.read_raw() if name.endswith("::INSTR") else inst.read_bytes(len(expected))
                assert got == expected, name
            finally:
                inst.close()
    finally:
        if shared:
            stop(shared)
        stop(sim)


def test_the_serial_search_finds_the_instrument_and_finds_it_again_once_it_is_back(tmp_path):
    # The ports the search goes through: one holds a link to the simulator's terminal, the rest
    # name nothing.
    line = tmp_path / "line"
    sim, device = start_simulator()
    os.symlink(device, line)
    ports = {"VQD4K18_ASRL%d" % port: "/nonexistent/vqd4k18-no-such-port" for port in range(21)}
    ports["VQD4K18_ASRL7"] = str(line)
    shared = subprocess.Popen([GATEWAY, "--tcp", "0", "USB"], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              text=True, env={**os.environ, **ports})
    identity = own_answer("*IDN?").decode().rstrip("\r")
    try:
        names = [shared.stdout.readline().strip() for _ in range(5)]
        assert names[4] == "sharing USB: " + identity, names
        inst = pyvisa_session(names[0], timeout=3000)
        assert inst.query("*IDN?") == identity
        stop(sim)
        from pyvisa import errors
        with pytest.raises(errors.VisaIOError):
            inst.query("*IDN?")
        sim, device = start_simulator()
        os.remove(line)
        os.symlink(device, line)
        assert inst.query("*IDN?") == identity
        inst.close()
    finally:
        stop(shared)
        stop(sim)


def test_a_write_is_answered_once_it_is_out_and_a_query_failing_after_fails_the_read(tmp_path):
    from pyvisa import constants, errors
    identity = own_answer("*IDN?").decode().rstrip("\r")
    # An instrument that answers each query 800 ms late: the write returns at once, while the
    # answer is awaited, and the read brings the answer.
    late = Gateway(tmp_path, simulator=("--delay", "800"))
    try:
        inst = pyvisa_session(late.vxi11)
        started = time.monotonic()
        inst.write("*IDN?")
        written = time.monotonic() - started
        assert inst.read() == identity
        answered = time.monotonic() - started
        assert written < 0.5 and answered >= 0.8, (written, answered)
        inst.close()
    finally:
        late.close()
    # An instrument that leaves one *OPC? unanswered: the write succeeds, its read times out within
    # the client's time-out, and the next query gets its own answer with no error left behind.
    (tmp_path / "second").mkdir()
    silent_once = Gateway(tmp_path / "second", simulator=("--cut-next-after", "0", "--next-answer-to", "*OPC"))
    try:
        inst = pyvisa_session(silent_once.vxi11, timeout=1000)
        started = time.monotonic()
        with pytest.raises(errors.VisaIOError) as failed:
            inst.query("*OPC?")
        assert failed.value.error_code == constants.StatusCode.error_timeout
        assert time.monotonic() - started < 3
        assert inst.query("*IDN?") == identity
        assert inst.query("SYST:ERR?") == '0,"No error"'
        inst.close()
    finally:
        silent_once.close()


def test_clients_from_outside_the_allowed_networks_are_refused(tmp_path):
    from pyvisa import errors
    refusing = Gateway(tmp_path, "--allow", "192.0.2.0/24", "--allow", "2001:db8::/32")
    try:
        port = int(refusing.socket.split("::")[2])
        with socket.create_connection(("127.0.0.1", port), timeout=5) as connection:
            # Closed at once, unread: whatever was sent, nothing comes back.
            try:
                connection.sendall(b"*IDN?\n")
                assert connection.recv(100) == b""
            except ConnectionResetError:
                pass
        # Its portmapper does not answer them either.
        with pytest.raises((errors.VisaIOError, OSError)):
            pyvisa_session(refusing.vxi11, timeout=1000).query("*IDN?")
    finally:
        refusing.close()
    allowing = Gateway(tmp_path / "..", "--allow", "127.0.0.0/8")
    try:
        assert pyvisa_session(allowing.socket).query("*OPC?") == "1"
    finally:
        allowing.close()


def test_the_drivers_call_waits_for_another_clients_lock_within_its_time_out(gateway):
    if os.environ.get("VQD4K18_SANITIZED") == "1":
        # The package's own tests run it under the sanitizers, with their runtime preloaded.
        pytest.skip("the library is built with a sanitizer, whose runtime this Python has not preloaded")
    sys.path.insert(0, os.environ["VQD4K18_PYTHON_PACKAGE"])
    import vqd4k18
    holder = pyvisa_session(gateway.vxi11)
    scope = vqd4k18.open(gateway.vxi11, reset=False)
    try:
        holder.lock_excl()
        unlock = threading.Timer(0.5, holder.unlock)
        unlock.start()
        start = time.monotonic()
        assert scope.query("*OPC?") == "1"
        unlock.join()
        assert time.monotonic() - start >= 0.4
        # A shorter time-out than the lock: the locked error, within that time.
        holder.lock_excl()
        scope.timeout = 0.3
        start = time.monotonic()
        with pytest.raises(vqd4k18.DriverError) as refused:
            scope.query("*OPC?")
        assert time.monotonic() - start < 1.5
        assert refused.value.status & 0xFFFFFFFF == 0xBFFF000F  # VI_ERROR_RSRC_LOCKED
        holder.unlock()
        scope.timeout = 4
        assert scope.query("*OPC?") == "1"
    finally:
        scope.close()
        holder.close()


def cli(*arguments, cwd=None):
    return subprocess.run([CLI, *arguments], check=True, stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=cwd,
                          timeout=60).stdout


def without_capture_time(csv):
    return [line for line in csv.splitlines() if not line.startswith(b"# captured:")]


def test_driver_program_and_lxi_work_through_the_gateway_as_directly(gateway, tmp_path):
    lxi = shutil.which("lxi")
    if lxi:
        # A fresh instrument behind the gateway answers as a fresh one does directly.
        scpi = [lxi, "scpi", "--address", "127.0.0.1", "--timeout", "5"]
        hexed = subprocess.run(scpi + ["--hex", "TRAC? INT1"], check=True, stdout=subprocess.PIPE, timeout=30).stdout
        assert bytes(int(word, 16) for word in hexed.split()) == own_answer("TRAC? INT1")
    # A 50 000-sample trace through each of the gateway's interfaces equals the one read directly
    # from a simulator of its own (the program's built-in one, on its pseudo-terminal).
    options = ["acquire", "--timebase", "500us", "--range", "4V", "--csv", "-"]
    direct = without_capture_time(cli(*options))
    assert b"# samples: 50000" in direct
    for resource in (gateway.vxi11, gateway.socket):
        assert without_capture_time(cli("--resource", resource, *options)) == direct, resource
    # A file both ways, and a setup saved and recalled.
    sent = tmp_path / "NOTES.TXT"
    sent.write_bytes(bytes(range(256)) * 4)
    cli("--resource", gateway.socket, "file", "put", str(sent))
    fetched = tmp_path / "fetched"
    fetched.mkdir()
    cli("--resource", gateway.vxi11, "file", "get", "NOTES.TXT", cwd=fetched)
    assert (fetched / "NOTES.TXT").read_bytes() == sent.read_bytes()
    setup = tmp_path / "RANGE.CFG"
    cli("--resource", gateway.vxi11, "raw", "VOLT1:RANG:PTP 8V")
    cli("--resource", gateway.vxi11, "setup", "save", str(setup))
    cli("--resource", gateway.socket, "raw", "VOLT1:RANG:PTP 4V")
    cli("--resource", gateway.socket, "setup", "recall", str(setup))
    assert b"8V" in cli("--resource", gateway.vxi11, "raw", "VOLT1:RANG:PTP?")


def test_the_instrument_unplugged_and_back(gateway):
    from pyvisa import errors
    network = pyvisa_session(gateway.vxi11, timeout=1000)
    socket = pyvisa_session(gateway.socket, timeout=1000)
    try:
        assert network.query("*OPC?") == "1"
        stop(gateway.sim)
        for client in (network, socket):
            start = time.monotonic()
            with pytest.raises(errors.VisaIOError):
                client.query("*IDN?")
            assert time.monotonic() - start < 2.5
        gateway.replug()
        # The socket client's connection may have closed with the line; the VXI-11 link stays.
        assert network.query("*IDN?").startswith("VQD4k18 Simulator,")
        assert pyvisa_session(gateway.socket).query("*OPC?") == "1"
    finally:
        network.close()
        socket.close()


def trace_rounds(rounds, *resources):
    """Rounds of one trace from each resource in turn: (fastest, median, rounds, samples) each."""
    out = subprocess.run([TRACE_ROUNDS, str(rounds), *resources], stdout=subprocess.PIPE, text=True, timeout=120)
    assert out.returncode == 0, out.stdout
    return [(float(fastest), float(median), int(done), int(samples))
            for fastest, median, done, samples in (line.split() for line in out.stdout.splitlines())]


def test_a_trace_through_the_gateway_against_one_read_directly(gateway):
    # Enough rounds that the spread of a pseudo-terminal's reads (where the scheduler puts the
    # two processes) averages out of the medians: about a second.
    ROUNDS = 150
    # A second simulator of the same program read directly over its line, round for round with
    # the one behind the gateway (which owns its line), so that the machine's load weighs alike.
    direct_sim, device = start_simulator()
    try:
        direct, through = trace_rounds(ROUNDS, "ASRL%s::INSTR" % device, gateway.vxi11)
    finally:
        stop(direct_sim)
    assert direct[2:] == through[2:] == (ROUNDS, 50000)
    ratio = through[1] / direct[1]
    print("\ntrace of %d samples, median of %d rounds: directly on the line %.2f ms, through the gateway %.2f ms:"
          " %.2fx (fastest %.2f ms against %.2f ms)"
          % (direct[3], direct[2], direct[1] * 1e3, through[1] * 1e3, ratio, through[0] * 1e3, direct[0] * 1e3))
    # Several clients reading traces in turn: each gets every round it asked for.
    clients, rounds = 3, 10
    started = time.monotonic()
    loads = [subprocess.Popen([TRACE_ROUNDS, str(rounds), gateway.vxi11], stdout=subprocess.PIPE, text=True)
             for _ in range(clients)]
    results = [load.communicate(timeout=120)[0].split() for load in loads]
    elapsed = time.monotonic() - started
    assert [int(r[2]) for r in results] == [rounds] * clients, results
    print("%d clients at once: %d traces in %.2f s, %.2f ms each" % (clients, clients * rounds, elapsed,
                                                                    elapsed * 1e3 / (clients * rounds)))
    # A generous bound for a loaded machine; the ratio is printed.
    if os.environ.get("VQD4K18_COMPARE_SPEEDS") == "1":
        assert ratio <= 5


def run(*command):
    subprocess.run(command, check=True, timeout=10)


def test_discovery_lists_the_gateway_and_the_simulator(tmp_path):
    lxi = shutil.which("lxi")
    if not lxi or not shutil.which("nsenter"):
        pytest.skip("lxi-tools or nsenter is not installed")
    if subprocess.run(["ip", "link", "add", "gw0", "type", "veth", "peer", "name", "gw1"]).returncode != 0:
        pytest.skip("no virtual Ethernet pair can be made here")
    # A second network namespace, across the pair, for the gateway: each of the two answers the
    # broadcast with a portmapper of its own on port 111.
    other = subprocess.Popen(["unshare", "--net", "sleep", "60"])
    processes = [other]
    try:
        ours = os.readlink("/proc/self/ns/net")
        deadline = time.monotonic() + 5
        while os.readlink("/proc/%d/ns/net" % other.pid) == ours:
            assert time.monotonic() < deadline
            time.sleep(0.01)
        there = ["nsenter", "--net=/proc/%d/ns/net" % other.pid]
        run("ip", "link", "set", "gw1", "netns", str(other.pid))
        run("ip", "addr", "add", "10.9.0.1/24", "brd", "+", "dev", "gw0")
        run("ip", "link", "set", "gw0", "up")
        run(*there, "ip", "addr", "add", "10.9.0.2/24", "brd", "+", "dev", "gw1")
        run(*there, "ip", "link", "set", "gw1", "up")
        run(*there, "ip", "link", "set", "lo", "up")

        sim = subprocess.Popen([SIM, "--vxi11", "--listen", "0.0.0.0"], stdout=subprocess.PIPE, text=True)
        processes.append(sim)
        device = sim.stdout.readline().strip()
        sim_lines = [sim.stdout.readline().strip() for _ in range(3)]
        assert "port 111" in sim_lines[1], sim_lines
        gateway = subprocess.Popen([*there, GATEWAY, "--listen", "0.0.0.0", "--tcp", "0", "ASRL%s::INSTR" % device],
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        processes.append(gateway)
        gateway_lines = [gateway.stdout.readline().strip() for _ in range(5)]
        assert "port 111" in gateway_lines[1], gateway_lines

        identity = own_answer("*IDN?").decode().rstrip("\r")
        listed = subprocess.run([lxi, "discover", "-t", "1"], check=True, stdout=subprocess.PIPE, text=True,
                                timeout=30).stdout
        for address in ("10.9.0.1", "10.9.0.2"):
            assert re.search(r'Found "%s" on address %s\n' % (re.escape(identity), re.escape(address)), listed), listed
        found = cli("find", "--lan").decode()
        for address in ("10.9.0.1", "10.9.0.2"):
            assert "found:      TCPIP::%s::INSTR\ninstrument: %s\n" % (address, identity) in found, found
        stop(gateway)
        if not os.path.exists("/run/avahi-daemon/socket"):
            # Without a daemon the gateway says once that it is not announced, and serves on.
            assert gateway.stderr.read().count("no mDNS announcement") == 1
    finally:
        for process in reversed(processes):
            stop(process)
        subprocess.run(["ip", "link", "del", "gw0"])


@pytest.mark.parametrize("arguments, said", [
    (["GARBAGE::X"], "is not a resource name"),
    (["--tcp", "70000", "ASRL2::INSTR"], "--tcp takes a port number"),
    (["--allow", "10.0.0.0/33", "ASRL2::INSTR"], "--allow takes a network"),
    (["ASRL2::INSTR", "ASRL3::INSTR"], "one instrument at a time"),
    (["--listen"], "needs a value"),
    ([], "name the instrument"),
])
def test_arguments_it_cannot_take_are_refused_before_anything_is_opened(arguments, said):
    environment = {k: v for k, v in os.environ.items() if k != "VQD4K18_RESOURCE"}
    refused = subprocess.run([GATEWAY, *arguments], stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                             env=environment, timeout=10)
    assert refused.returncode == 2 and said in refused.stderr, refused.stderr
