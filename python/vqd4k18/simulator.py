"""Simulator: a simulated instrument (the vqd4k18-sim program) for tests without a scope."""
import collections
import os
import pathlib
import shutil
import subprocess
import threading
import weakref
from typing import Any, Deque, Dict, Iterable, Optional

from . import errors
from . import lib

PROGRAM = "vqd4k18-sim"
PROGRAM_VARIABLE = "VQD4K18_SIMULATOR"


def find_program() -> str:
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


STOP_SECONDS = 2.0  # how long stop() waits after asking the program to end before killing it
_KEPT_OUTPUT_LINES = 50  # the last lines of the program's output kept for error messages


def _end(process: subprocess.Popen, readers: list) -> None:
    """Asks the program to end, kills it when it has not within STOP_SECONDS, and reads its
    pipes to their end."""
    if process.poll() is None:
        process.terminate()
        try:
            process.wait(STOP_SECONDS)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()
    for reader in readers:
        reader.join(STOP_SECONDS)


def _drain(stream, kept: Deque[str]) -> None:
    """Reads a pipe of the program to its end, so that a full pipe never stalls the program."""
    with stream:
        for line in stream:
            kept.append(line)


class Simulator:
    """Starts vqd4k18-sim on a pseudo-terminal; .resource is the name to open it by.

    idn: the identity it answers; record: a file every byte it receives is appended to;
    faults: {"silent": True, "delay": 50, "cut_next_after": 100, ...}; signals: {input:
    {"shape": "square", "frequency": 2000, ...}}; options: any further command-line options.
    The names are the program's options (vqd4k18-sim --help), "_" standing for "-"."""

    def __init__(self, *, idn: Optional[str] = None, record: Optional["os.PathLike[str] | str"] = None,
                 faults: Optional[Dict[str, Any]] = None, signals: Optional[Dict[int, Dict[str, Any]]] = None,
                 options: Iterable[Any] = (), program: Optional[str] = None):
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
        self.process: Optional[subprocess.Popen] = None
        self.device: Optional[str] = None
        self.resource: Optional[str] = None
        self._output: Deque[str] = collections.deque(maxlen=_KEPT_OUTPUT_LINES)
        self._readers: list = []
        self._ending: Optional[weakref.finalize] = None

    def start(self) -> "Simulator":
        """Starts the program and waits for the device it serves."""
        self.process = subprocess.Popen(self.arguments, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                        stderr=subprocess.PIPE, text=True, errors="replace")
        # A simulator nobody stopped ends when it is collected, or with the interpreter.
        self._ending = weakref.finalize(self, _end, self.process, self._readers)
        self.device = self.process.stdout.readline().strip()
        # From here on both pipes are read to their end (--verbose writes a line per command).
        self._readers += [threading.Thread(target=_drain, args=(stream, self._output), daemon=True)
                          for stream in (self.process.stdout, self.process.stderr)]
        for reader in self._readers:
            reader.start()
        if not self.device:
            self.stop()
            raise errors.Vqd4k18Error(f"{self.program} did not start: {''.join(self._output).strip()}")
        self.resource = f"ASRL{self.device}::INSTR"
        return self

    def output(self) -> str:
        """The last lines the program wrote (its standard output and error)."""
        return "".join(self._output)

    def stop(self) -> None:
        """Ends the program: asks it to end, and kills it when it has not within STOP_SECONDS."""
        if self._ending is not None:
            self._ending()

    def received(self) -> bytes:
        """The bytes recorded so far (with record)."""
        with open(self.record, "rb") as recording:
            return recording.read()

    def __enter__(self) -> "Simulator":
        return self.start()

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    def __repr__(self) -> str:
        return f"<vqd4k18.Simulator {self.resource}>"


def _option(name, suffix, value):
    """One program option: a flag for True, nothing for False, else the flag and its value."""
    flag = "--" + name.replace("_", "-") + suffix
    if value is True:
        return [flag]
    if value is False or value is None:
        return []
    return [flag, str(value)]
