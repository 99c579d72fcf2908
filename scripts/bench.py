"""The time of one trace read side by side, on every transport, against the simulator and against
a server that answers a trace recorded once (so that the figures are the clients' and the
transport's, not the simulator's): the driver, the library's raw I/O holding the same
conversation, a bare C client on the raw socket, pyvisa-py set up well, and the Python package.
Every client holds the same conversation: is channel 1 on, the trace, the status query, then the
decoding to volts. Rounds of each client are taken in turns; medians are compared.

Run by scripts/bench.sh, which builds what it needs and gives a network of its own for port 111;
the build is $VQD4K18_BUILD (build/ by default).
"""
import contextlib
import json
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.environ.get("VQD4K18_BUILD", os.path.join(ROOT, "build"))
SIM = os.path.join(BUILD, "sim", "vqd4k18-sim")
CLI = os.path.join(BUILD, "tools", "vqd4k18")
SOCKET_BENCH = os.path.join(BUILD, "tests", "vqd4k18_socket_bench")
RECORDED_VXI11 = os.path.join(BUILD, "tests", "vqd4k18_recorded_trace_server")
ROUNDS = 5
TRACES_PER_ROUND = 4
# A serial line read by pyvisa-py takes far longer a trace: fewer of them.
SLOW_TRACES = 1
CHANNEL_QUERY, TRACE_QUERY, STATUS_QUERY = ":DISP:TRAC:STAT1?", "TRAC? INT1", "*ESR?"
# What a client of its own needs to decode the binary record: volts per division by code.
SENSITIVITIES = (0.0025, 0.005, 0.01, 0.02, 0.05, 0.1, 0.2, 0.5, 1, 2, 5, 10, 20, 50, 100, 200)


@contextlib.contextmanager
def server(argv, lines, stdin=False):
    """A server process and the first lines it prints."""
    process = subprocess.Popen(argv, stdin=subprocess.PIPE if stdin else None, stdout=subprocess.PIPE, text=True)
    try:
        yield [process.stdout.readline().strip() for _ in range(lines)]
    finally:
        if stdin:
            process.stdin.close()
        else:
            process.terminate()
        process.wait(timeout=10)


def servers():
    """(transport, server, resource, port) for each server that can run here, started in turn."""
    with server([SIM], 1) as lines:
        yield "serial", "simulator", "ASRL%s::INSTR" % lines[0], None
    with server([SIM, "--tcp", "0"], 2) as lines:
        yield "raw socket", "simulator", lines[1], None
    with server([SOCKET_BENCH, "serve"], 1, stdin=True) as lines:
        yield "raw socket", "recorded", lines[0], int(lines[0].split("::")[2])
    with server([SIM, "--vxi11"], 4) as lines:
        if "port 111" in lines[2] and "cannot be had" not in lines[2]:
            yield "VXI-11", "simulator", lines[1], None
        else:
            print("VXI-11 left out: port 111 of 127.0.0.1 cannot be had here", file=sys.stderr)
    with server([RECORDED_VXI11], 1, stdin=True) as lines:
        if lines[0].startswith("ready"):
            yield "VXI-11", "recorded", "TCPIP::127.0.0.1::INSTR", None


def driver_and_raw_io(resource):
    """The driver's and the raw I/O's seconds per trace (vqd4k18 bench), and the answer's size."""
    out = subprocess.run([CLI, "--resource", resource, "bench", "--json", "--rounds", str(ROUNDS)], check=True,
                         stdout=subprocess.PIPE, text=True, timeout=300).stdout
    trace = next(f for f in json.loads(out)["figures"] if f["name"] == "trace reads")
    return 1 / trace["driver_per_s"], 1 / trace["bare_per_s"], trace["bytes"]


def bare_c(port):
    """The bare C client on the raw socket, and the driver in the same process, seconds per trace."""
    out = subprocess.run([SOCKET_BENCH, "measure", "127.0.0.1", str(port), str(TRACES_PER_ROUND)], check=True,
                         stdout=subprocess.PIPE, text=True, timeout=300).stdout
    return json.loads(out)["raw_decoded_s"]


def median_seconds(read, traces):
    rounds = []
    for _ in range(ROUNDS):
        start = time.perf_counter()
        for _ in range(traces):
            read()
        rounds.append((time.perf_counter() - start) / traces)
    return statistics.median(rounds)


def decode(numpy, record):
    """Volts from a record of either layout, as a client of its own would decode it."""
    if record.startswith(b"#6200034"):
        counts = numpy.frombuffer(record, dtype=">i4", count=50000, offset=42)
        return (counts - 393216.0) * (SENSITIVITIES[record[31]] / 32768)
    scale_at = record.index(b":WAV:Y:SCALe ", 100) + len(":WAV:Y:SCALe ")
    scale = float(record[scale_at:record.index(b";", scale_at)])
    counts = numpy.frombuffer(record, dtype=">i4", count=50000, offset=record.index(b"#6200000") + 8)
    return counts * scale


def pyvisa_py(resource, transport, size):
    """pyvisa-py set up well: answers end at the carriage return, but a block is read with the
    termination character off (by its length on a stream, to END on VXI-11) in one large piece."""
    import numpy
    import pyvisa
    import pyvisa.constants as c
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(resource)
    inst.timeout = 20000
    inst.read_termination = "\r"
    inst.write_termination = "\n" if transport == "VXI-11" else "\r"
    stream = transport != "VXI-11"

    def read():
        assert inst.query(CHANNEL_QUERY).strip() == "1"
        inst.write(TRACE_QUERY)
        inst.set_visa_attribute(c.VI_ATTR_TERMCHAR_EN, False)
        if transport == "serial":
            inst.set_visa_attribute(c.VI_ATTR_ASRL_END_IN, c.SerialTermination.none)
        block = inst.read_bytes(size, chunk_size=1 << 20) if stream else inst.read_raw()
        inst.set_visa_attribute(c.VI_ATTR_TERMCHAR_EN, True)
        if transport == "serial":
            inst.set_visa_attribute(c.VI_ATTR_ASRL_END_IN, c.SerialTermination.termination_char)
        inst.query(STATUS_QUERY)
        return decode(numpy, bytes(block))

    try:
        return median_seconds(read, SLOW_TRACES if transport == "serial" else TRACES_PER_ROUND)
    finally:
        inst.close()
        rm.close()


def python_package(resource, transport):
    sys.path.insert(0, os.path.join(ROOT, "python"))
    os.environ.setdefault("VQD4K18_LIBRARY", os.path.join(BUILD, "libvqd4k18.so.1"))
    import vqd4k18
    with vqd4k18.open(resource, reset=False) as scope:
        return median_seconds(lambda: scope.read_trace(1), TRACES_PER_ROUND)


def optional(client, *args):
    try:
        return client(*args)
    except ImportError as missing:
        print("left out: %s" % missing, file=sys.stderr)
        return None


def main():
    rows = []
    for transport, kind, resource, port in servers():
        driver_s, raw_io_s, size = driver_and_raw_io(resource)
        rows.append((transport, kind, driver_s, raw_io_s, bare_c(port) if port else None,
                     optional(pyvisa_py, resource, transport, size), optional(python_package, resource, transport)))
    print("one trace (%d samples, about 200 KB), ms, and the ratio to the driver's time;" % 50000)
    print("every client holds the same conversation and decodes to volts; medians of %d rounds\n" % ROUNDS)
    heads = ("driver", "raw I/O", "bare C", "pyvisa-py", "Python")
    print("%-12s %-10s" % ("transport", "server") + "".join("%17s" % h for h in heads))
    for transport, kind, driver_s, *others in rows:
        cells = ["%.3f" % (driver_s * 1e3)]
        for seconds in others:
            cells.append("-" if seconds is None else "%.3f (%.2fx)" % (seconds * 1e3, seconds / driver_s))
        print("%-12s %-10s" % (transport, kind) + "".join("%17s" % cell for cell in cells))

if __name__ == "__main__":
    main()
