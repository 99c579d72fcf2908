"""One pyvisa-py client of a simulator that others use at the same time: it keeps a file of its
own on the instrument, writes it and reads it back, and asks the identity, round after round.
Prints "ok ROUNDS" when every answer was its own; exits 1 at the first that was not.

usage: shared_instrument_client.py RESOURCE CLIENT_NUMBER ROUNDS IDENTITY"""
import sys

import pyvisa


def main():
    resource, number, rounds, identity = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
    rm = pyvisa.ResourceManager("@py")
    inst = rm.open_resource(resource)
    try:
        inst.timeout = 10000
        inst.read_termination = "\r"
        inst.write_termination = "\n"
        name = "C%d.TXT" % number
        for i in range(rounds):
            answer = inst.query("*IDN?")
            if answer != identity:
                print("round %d: *IDN? answered %r" % (i, answer))
                return 1
            if i % 10:
                continue
            data = b"client %d round %d" % (number, i)
            inst.write_raw(b'MMEM:DATA "%s",#2%02d%s\n' % (name.encode(), len(data), data))
            inst.write('MMEM:DATA? "%s"' % name)
            expected = b"#2%02d%s\r\n" % (len(data), data)
            got = inst.read_bytes(len(expected))
            if got != expected:
                print("round %d: read back %r, not %r" % (i, got, expected))
                return 1
        print("ok %d" % rounds)
        return 0
    finally:
        inst.close()
        rm.close()


if __name__ == "__main__":
    sys.exit(main())
