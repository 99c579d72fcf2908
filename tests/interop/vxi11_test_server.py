#!/usr/bin/env python3
"""A VXI-11 server written for the tests from the protocol alone, sharing no code with the
simulator: its own portmapper (TCP, on a port of its own), the core and abort channels, and a
tiny instrument with one output queue for all links, as a simple instrument has.

It can misbehave on purpose. Each --fault PROC[>SKIP]:KIND[:ARG][@TIMES] applies to TIMES calls
of PROC (1 when left out, 0 for every call) after the first SKIP; PROC is getport, create_link, device_write,
device_read, device_readstb, device_clear, destroy_link or any. KIND is one of
  trickle:MS    the reply leaves one byte every MS milliseconds
  wrong_xid     the reply carries another call's transaction id
  garbage       the right transaction id, then bytes that are no reply
  huge_mark     a record mark announcing 2 GiB, then silence
  silent        no reply at all
  error:CODE    the reply carries VXI-11 error CODE (getport: port 0, no such service)
  early_timeout device_read with nothing to read answers error 15 at once
  pieces:N:WHY  device_read hands over at most N bytes per reply, ended by WHY (REQCNT or CHR)
Options: --max-recv N (what create_link announces, and what device_write takes per call),
--locked-ms N (another client holds the lock for the first N ms after the first link).

Messages the instrument answers: "*IDN?", "*OPC?", "BYTES? N" (N bytes, then a newline),
"LENGTH?..." (the length of the whole message), "CALLS? PROC" (calls of PROC so far).
It prints "ready PORTMAPPER_PORT CORE_PORT" when it serves, and ends when its standard input
closes.
"""
import argparse
import os
import socket
import struct
import sys
import threading
import time

PMAP_PROG, PMAP_VERS, PMAP_GETPORT = 100000, 2, 3
CORE_PROG, CORE_VERS, ABORT_PROG, ABORT_VERS = 0x0607AF, 1, 0x0607B0, 1
PROCEDURES = {10: "create_link", 11: "device_write", 12: "device_read", 13: "device_readstb",
              15: "device_clear", 23: "destroy_link"}
FLAG_WAITLOCK, FLAG_END = 1, 8
REASON = {"REQCNT": 1, "CHR": 2}
REASON_END = 4
ERROR_LOCKED, ERROR_IO_TIMEOUT = 11, 15
IDENTITY = b"PYTEST,VXI11 TEST SERVER,0,1\n"


class Fault:
    def __init__(self, text):
        plan, _, times = text.partition("@")
        parts = plan.split(":")
        self.procedure, _, skip = parts[0].partition(">")
        self.kind, self.args = parts[1], parts[2:]
        self.skip = int(skip) if skip else 0
        self.left = int(times) if times else 1  # 0: every call

    def takes(self, procedure):
        if self.procedure not in (procedure, "any") or self.left < 0:
            return False
        if self.skip > 0:
            self.skip -= 1
            return False
        if self.left > 0:
            self.left -= 1
            if self.left == 0:
                self.left = -1
        return True


class Instrument:
    """One input assembly and one output queue, shared by every link."""

    def __init__(self, options):
        self.options = options
        self.lock = threading.Condition()
        self.message = b""
        self.output = b""
        self.calls = {}
        self.lock_ends = None
        self.next_link = 1

    def count(self, procedure):
        with self.lock:
            self.calls[procedure] = self.calls.get(procedure, 0) + 1

    def fault_for(self, procedure):
        with self.lock:
            for fault in self.options.fault:
                if fault.takes(procedure):
                    return fault
        return None

    def new_link(self):
        with self.lock:
            if self.lock_ends is None:
                self.lock_ends = time.monotonic() + self.options.locked_ms / 1000.0
            self.next_link += 1
            return self.next_link - 1

    def wait_for_lock(self, flags, lock_timeout_ms):
        """True when the other client's lock is gone, waiting for it if the call asks to."""
        with self.lock:
            if self.lock_ends is None or time.monotonic() >= self.lock_ends:
                return True
            if not flags & FLAG_WAITLOCK:
                return False
            limit = time.monotonic() + lock_timeout_ms / 1000.0
            while time.monotonic() < self.lock_ends:
                left = min(limit, self.lock_ends) - time.monotonic()
                if time.monotonic() >= limit:
                    return False
                self.lock.wait(max(left, 0.001))
            return True

    def receive(self, data, end):
        with self.lock:
            self.message += data
            if not end:
                return
            message, self.message = self.message, b""
            answer = self.answer_to(message)
            if answer is not None:
                self.output += answer
                self.lock.notify_all()

    def answer_to(self, message):
        text = message.rstrip(b"\r\n")
        if text == b"*IDN?":
            return IDENTITY
        if text == b"*OPC?":
            return b"1\n"
        if text.startswith(b"BYTES? "):
            count = int(text[7:])
            return bytes((i * 7 + 1) % 256 for i in range(count)) + b"\n"
        if text.startswith(b"LENGTH?"):
            return b"%d\n" % len(message)
        if text.startswith(b"CALLS? "):
            return b"%d\n" % self.calls.get(text[7:].decode(), 0)
        return None

    def take(self, size, io_timeout_ms, early):
        """(bytes, whether they end the answer), or None when nothing came in time."""
        with self.lock:
            limit = time.monotonic() + io_timeout_ms / 1000.0
            while not self.output and not early:
                left = limit - time.monotonic()
                if left <= 0:
                    break
                self.lock.wait(left)
            if not self.output:
                return None
            piece, self.output = self.output[:size], self.output[size:]
            return piece, not self.output

    def clear(self):
        with self.lock:
            self.message = self.output = b""


def receive_exactly(connection, count):
    data = b""
    while len(data) < count:
        piece = connection.recv(count - len(data))
        if not piece:
            raise EOFError
        data += piece
    return data


def receive_record(connection):
    record = b""
    while True:
        (mark,) = struct.unpack(">I", receive_exactly(connection, 4))
        record += receive_exactly(connection, mark & 0x7FFFFFFF)
        if mark & 0x80000000:
            return record


def opaque(data):
    return struct.pack(">I", len(data)) + data + b"\0" * (-len(data) % 4)


class Call:
    def __init__(self, record):
        self.xid, direction, _, self.program, self.version, self.procedure = struct.unpack(">6I", record[:24])
        offset = 24
        for _ in range(2):  # credentials and verifier
            (length,) = struct.unpack(">I", record[offset + 4:offset + 8])
            offset += 8 + length + (-length % 4)
        self.arguments = record[offset:]
        self.offset = 0

    def uint(self):
        (value,) = struct.unpack(">I", self.arguments[self.offset:self.offset + 4])
        self.offset += 4
        return value

    def bytes(self):
        length = self.uint()
        data = self.arguments[self.offset:self.offset + length]
        self.offset += length + (-length % 4)
        return data


def send_reply(connection, xid, results, fault):
    body = struct.pack(">IIIIII", xid, 1, 0, 0, 0, 0) + results
    kind = fault.kind if fault else None
    if kind == "silent":
        return True
    if kind == "wrong_xid":
        body = struct.pack(">I", xid ^ 0x5A5A5A5A) + body[4:]
    if kind == "garbage":
        body = struct.pack(">I", xid) + os.urandom(36)
    if kind == "huge_mark":
        connection.sendall(struct.pack(">I", 0xFFFFFFFF) + body[:8])
        return False  # the stream is broken on purpose: nothing more goes out
    data = struct.pack(">I", 0x80000000 | len(body)) + body
    if kind == "trickle":
        pause = int(fault.args[0]) / 1000.0
        for i in range(len(data)):
            connection.sendall(data[i:i + 1])
            time.sleep(pause)
    else:
        connection.sendall(data)
    return True


def serve_core(connection, instrument, abort_port):
    replying = True
    while True:
        call = Call(receive_record(connection))
        name = PROCEDURES.get(call.procedure, "other")
        instrument.count(name)
        fault = instrument.fault_for(name)
        error = int(fault.args[0]) if fault and fault.kind == "error" else 0
        if name == "create_link":
            results = struct.pack(">IIII", error, instrument.new_link() if not error else 0, abort_port,
                                  instrument.options.max_recv)
        elif name == "device_write":
            _, io_timeout, lock_timeout, flags = call.uint(), call.uint(), call.uint(), call.uint()
            sent = call.bytes()
            data = sent[:instrument.options.max_recv]
            if not error and not instrument.wait_for_lock(flags, lock_timeout):
                error = ERROR_LOCKED
            if not error:
                # The END flag goes with the last byte: a write taken in part has not ended.
                instrument.receive(data, bool(flags & FLAG_END) and len(data) == len(sent))
            results = struct.pack(">II", error, 0 if error else len(data))
        elif name == "device_read":
            _, size, io_timeout, lock_timeout, flags = (call.uint() for _ in range(5))
            data, reason = b"", 0
            if not error and not instrument.wait_for_lock(flags, lock_timeout):
                error = ERROR_LOCKED
            if not error:
                early = fault is not None and fault.kind == "early_timeout"
                if fault and fault.kind == "pieces":
                    size = min(size, int(fault.args[0]))
                taken = instrument.take(size, io_timeout, early)
                if taken is None:
                    error = ERROR_IO_TIMEOUT
                else:
                    data, ended = taken
                    if ended:
                        reason = REASON_END
                    else:
                        reason = REASON[fault.args[1]] if fault and fault.kind == "pieces" else REASON["REQCNT"]
            results = struct.pack(">II", error, reason) + opaque(data)
        elif name == "device_readstb":
            results = struct.pack(">II", error, 0x10)
        elif name in ("device_clear", "destroy_link"):
            if name == "device_clear" and not error:
                instrument.clear()
            results = struct.pack(">I", error)
        else:
            results = struct.pack(">I", 8)  # not supported
        if replying:
            replying = send_reply(connection, call.xid, results, fault)


def serve_portmapper(connection, instrument, core_port):
    while True:
        call = Call(receive_record(connection))
        program, version, protocol = call.uint(), call.uint(), call.uint()
        instrument.count("getport")
        fault = instrument.fault_for("getport")
        port = core_port if (program, version, protocol) == (CORE_PROG, CORE_VERS, 6) else 0
        if fault and fault.kind == "error":
            port = 0  # the portmapper's only way to say no
        if not send_reply(connection, call.xid, struct.pack(">I", port), fault):
            return


def serve_abort(connection, instrument):
    while True:
        call = Call(receive_record(connection))
        instrument.count("device_abort")
        send_reply(connection, call.xid, struct.pack(">I", 0), None)


def listen(serve, *arguments):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)

    def one_client(connection):
        with connection:
            try:
                serve(connection, *arguments)
            except (EOFError, OSError, struct.error):
                pass

    def accept():
        while True:
            connection, _ = listener.accept()
            connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=one_client, args=(connection,), daemon=True).start()

    threading.Thread(target=accept, daemon=True).start()
    return listener.getsockname()[1]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--fault", action="append", type=Fault, default=[])
    parser.add_argument("--max-recv", type=int, default=65536)
    parser.add_argument("--locked-ms", type=int, default=0)
    options = parser.parse_args()
    instrument = Instrument(options)
    abort_port = listen(serve_abort, instrument)
    core_port = listen(serve_core, instrument, abort_port)
    portmapper_port = listen(serve_portmapper, instrument, core_port)
    print("ready %d %d" % (portmapper_port, core_port), flush=True)
    sys.stdin.read()
    os._exit(0)


if __name__ == "__main__":
    main()
