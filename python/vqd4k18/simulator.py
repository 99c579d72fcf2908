"""Simulator: a simulated instrument (the vqd4k18-sim program) for tests without a scope."""
import os
import pathlib
import shutil
import subprocess

from . import errors
from . import lib

PROGRAM = "vqd4k18-sim"
PROGRAM_VARIABLE = "VQD4K18_SIMULATOR"


def find_program():
    """$VQD4K18_SIMULATOR, else the program beside the library (or in the bin folder next to
    its lib folder), else the one on PATH."""
    from_environment = os.environ.get(PROGRAM_VARIABLE)
    if from_environment:
        return from_environment
    tried = []
    try:
        lib.load()
        library = pathlib.Path(lib.path).resolve()
        for folder in (library.parent, library.parent.parent / "bin", library.parent.parent.parent / "bin"):
            candidate = folder / PROGRAM
            tried.append(str(candidate))
            if os.access(candidate, os.X_OK):
                return str(candidate)
    except lib.LibraryNotFoundError:
        pass
    on_path = shutil.which(PROGRAM)
    if on_path:
        return on_path
    raise errors.Vqd4k18Error(f"cannot find {PROGRAM}: tried {', '.join(tried + ['PATH'])}; "
                              f"set {PROGRAM_VARIABLE} to its path")


class Simulator:
    """Starts vqd4k18-sim on a pseudo-terminal; .resource is the name to open it by.

    idn: the identity it answers; record: a file every byte it receives is appended to;
    faults: {"silent": True, "delay": 50, "cut_next_after": 100, ...}; signals: {input:
    {"shape": "square", "frequency": 2000, ...}}; options: any further command-line options.
    The names are the program's options (vqd4k18-sim --help), "_" standing for "-"."""

    def __init__(self, *, idn=None, record=None, faults=None, signals=None, options=(), program=None):
        self.program = program or find_program()
        self.arguments = [self.program]
        if idn is not None:
            self.arguments += ["--idn", idn]
        self.record = None if record is None else os.fspath(record)
        if self.record is not None:
            self.arguments += ["--record", self.record]
        for name, value in (faults or {}).items():
            self.arguments += _option(name, "", value)
        for number, settings in (signals or {}).items():
            for name, value in settings.items():
                self.arguments += _option(name, str(number), value)
        self.arguments += [str(option) for option in options]
        self.process = None
        self.device = None
        self.resource = None

    def start(self):
        self.process = subprocess.Popen(self.arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True)
        self.device = self.process.stdout.readline().strip()
        if not self.device:
            self.process.wait()
            raise errors.Vqd4k18Error(f"{self.program} did not start: {self.process.stderr.read().strip()}")
        self.resource = f"ASRL{self.device}::INSTR"
        return self

    def stop(self):
        if self.process is not None and self.process.poll() is None:
            self.process.terminate()
            self.process.wait()
        if self.process is not None:
            self.process.stdout.close()
            self.process.stderr.close()

    def received(self):
        """The bytes recorded so far (with record)."""
        with open(self.record, "rb") as recording:
            return recording.read()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

    def __repr__(self):
        return f"<vqd4k18.Simulator {self.resource}>"


def _option(name, suffix, value):
    """One program option: a flag for True, nothing for False, else the flag and its value."""
    flag = "--" + name.replace("_", "-") + suffix
    if value is True:
        return [flag]
    if value is False or value is None:
        return []
    return [flag, str(value)]
