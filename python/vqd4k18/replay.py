"""Capture and replay: a session with a real scope recorded whole, and served again in its place.

    with vqd4k18.capture("bench.cap"):           # once, with the scope
        with vqd4k18.open("ASRL/dev/ttyUSB0::INSTR") as scope:
            run_my_bench(scope)

    with vqd4k18.Replay("bench.cap") as replay:   # then, in a test, without it
        with vqd4k18.open(replay.resource) as scope:
            run_my_bench(scope)
    replay.verify()  # raises ReplayError unless the capture was followed to its end

The capture is the library's (VQD4K18_CAPTURE: every exchange, blocks included, one line each);
the replay is vqd4k18-sim --replay, which answers each command with what the instrument answered
it, and hangs up at the first byte that differs from the capture.
"""
import contextlib
import os
import pathlib
from typing import Any, Iterator, Optional, Union

from .errors import Vqd4k18Error
from .simulator import Simulator

CAPTURE_VARIABLE = "VQD4K18_CAPTURE"
PACES = ("recorded", "fast")
MATCHES = ("exact", "names")


class ReplayError(Vqd4k18Error):
    """The client departed from the capture, or stopped before its end; the message is the
    replay's report (the command expected, the bytes received, the capture's line)."""


@contextlib.contextmanager
def capture(path: Union["os.PathLike[str]", str]) -> Iterator[pathlib.Path]:
    """Records every exchange of the sessions opened inside the block, appended to path.

    Sessions opened before it, or after it ends, are not recorded; ones opened inside go on
    recording until they close. The variable is the process's: other threads opening sessions
    meanwhile are recorded too."""
    previous = os.environ.get(CAPTURE_VARIABLE)
    os.environ[CAPTURE_VARIABLE] = os.fspath(path)
    try:
        yield pathlib.Path(path)
    finally:
        if previous is None:
            os.environ.pop(CAPTURE_VARIABLE, None)
        else:
            os.environ[CAPTURE_VARIABLE] = previous


class Replay(Simulator):
    """vqd4k18-sim --replay: the capture at path served on a pseudo-terminal; .resource opens it.

    pace: "recorded" keeps the capture's gaps, "fast" answers at once; match: "exact" wants every
    byte as recorded, "names" lets a quoted text (a file name the caller chose) differ; loop: the
    capture served again once it is served whole."""

    def __init__(self, path: Union["os.PathLike[str]", str], *, pace: str = "fast", match: str = "exact",
                 loop: bool = False, program: Optional[str] = None):
        if pace not in PACES:
            raise ValueError(f"pace: {pace!r} is not one of {', '.join(PACES)}")
        if match not in MATCHES:
            raise ValueError(f"match: {match!r} is not one of {', '.join(MATCHES)}")
        self.path = pathlib.Path(path)
        if not self.path.is_file():
            raise FileNotFoundError(f"no capture at {self.path}")
        options = ["--replay", os.fspath(self.path), "--pace", pace, "--match", match] + (["--loop"] if loop else [])
        super().__init__(options=options, program=program)

    def verify(self) -> None:
        """Stops the replay and raises ReplayError with its report unless the client followed the
        capture to its end without departing from it."""
        self.stop()
        if self.process is not None and self.process.returncode != 0:
            raise ReplayError(self.output().strip() or f"the replay of {self.path} ended with status "
                                                       f"{self.process.returncode}")

    def __exit__(self, *exc: Any) -> None:
        self.stop()

    def __repr__(self) -> str:
        return f"<vqd4k18.Replay {self.path} on {self.resource}>"
