"""A VISA client written by others against vqd4k18-sim: Debian's pyvisa with its pure-Python
backend, in its own process, on the simulator's pseudo-terminal (ASRL/dev/pts/N::INSTR). The
status queries of IEEE 488.2, compound queries and writes ended by a line feed answer as that
standard says; --record shows the exact bytes pyvisa sent.

Usage: pyvisa_serial_test.py PATH_TO_VQD4K18_SIM. Exits 77 (skipped) without pyvisa."""

import os
import subprocess
import sys
import tempfile
import unittest

SKIPPED = 77

try:
    import pyvisa
    import pyvisa_py  # noqa: F401  the backend "@py"
    import serial  # noqa: F401  pyvisa-py's serial resources need pyserial
except ImportError as missing:
    print(f"skipped: Python module {missing.name} is missing "
          "(Debian packages python3-pyvisa, python3-pyvisa-py, python3-serial)")
    sys.exit(SKIPPED)

SIMULATOR = None
IDENTITY_START = "VQD4k18"


class PyvisaSerial(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.record = os.path.join(cls.folder.name, "received.bin")
        cls.program = subprocess.Popen([SIMULATOR, "--record", cls.record], stdout=subprocess.PIPE, text=True)
        device = cls.program.stdout.readline().strip()
        if not device.startswith("/dev/"):
            cls.program.kill()
            raise RuntimeError(f"vqd4k18-sim printed no device path: {device!r}")
        cls.manager = pyvisa.ResourceManager("@py")
        cls.scope = cls.manager.open_resource(f"ASRL{device}::INSTR")
        cls.scope.timeout = 3000
        cls.scope.read_termination = "\r"

    @classmethod
    def tearDownClass(cls):
        cls.scope.close()
        cls.manager.close()
        cls.program.terminate()
        cls.program.wait(timeout=10)
        cls.folder.cleanup()

    def setUp(self):
        self.scope.write_termination = "\n"
        self.scope.write("*CLS;*ESE 0;*SRE 0")

    def sent_since(self, mark):
        with open(self.record, "rb") as f:
            return f.read()[mark:]

    def record_size(self):
        # An answer shows the simulator has taken (and recorded) every byte sent before it.
        self.assertEqual(self.scope.query("*OPC?"), "1")
        return os.path.getsize(self.record)

    def test_status_byte_and_its_enable_registers(self):
        self.assertEqual(self.scope.query("*STB?"), "0")
        self.scope.write("NO:SUCH:COMMAND")
        self.assertEqual(int(self.scope.query("*STB?")), 0x04)  # the error queue holds an entry
        self.scope.write("*ESE 32")
        self.assertEqual(self.scope.query("*ESE?"), "32")
        self.assertEqual(int(self.scope.query("*STB?")), 0x24)  # and the event summary
        self.scope.write("*SRE 36")
        self.assertEqual(self.scope.query("*SRE?"), "36")
        self.assertEqual(int(self.scope.query("*STB?")), 0x64)  # and the master summary
        self.assertEqual(self.scope.query("*ESR?"), "32")  # a command error, read and cleared
        self.assertEqual(self.scope.query("SYST:ERR?"), '-113,"Undefined header"')
        self.assertEqual(self.scope.query("*STB?"), "0")

    def test_enable_registers_refuse_what_they_cannot_hold(self):
        self.scope.write("*SRE 64")  # bit 6 is ignored
        self.assertEqual(self.scope.query("*SRE?"), "0")
        self.scope.write("*ESE 256")
        self.assertEqual(self.scope.query("*ESE?;*ESR?"), "0;16")  # out of range: an execution error

    def test_a_compound_query_is_one_answer_joined_by_semicolons(self):
        answer = self.scope.query("*IDN?;*ESR?;*OPC?")
        identity, event_status, complete = answer.split(";")
        self.assertTrue(identity.startswith(IDENTITY_START), identity)
        self.assertEqual((event_status, complete), ("0", "1"))
        # Nothing more was sent: the next query gets its own answer.
        self.assertEqual(self.scope.query("*TST?"), "0")

    def test_line_feed_and_cr_lf_end_a_message_once(self):
        for termination in ("\n", "\r\n", "\r"):
            with self.subTest(termination=repr(termination)):
                self.scope.write_termination = termination
                mark = self.record_size()
                self.scope.write("*CLS")
                self.scope.write("*WAI")
                self.assertEqual(self.scope.query("*OPC?"), "1")
                self.assertEqual(self.scope.query("*ESR?"), "0")  # no command error
                self.assertEqual(self.sent_since(mark), "".join(
                    c + termination for c in ("*CLS", "*WAI", "*OPC?", "*ESR?")).encode())

    def test_identity_and_self_test(self):
        self.assertTrue(self.scope.query("*IDN?").startswith(IDENTITY_START))
        self.assertEqual(self.scope.query("*TST?"), "0")
        self.scope.write("*RST")
        self.assertEqual(self.scope.query("*ESR?"), "0")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    SIMULATOR = sys.argv.pop(1)
    unittest.main(verbosity=2)
