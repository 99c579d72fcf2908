"""vqd4k18: the VQD4k18 oscilloscopes from Python, over libvqd4k18.

    with vqd4k18.open("ASRL/dev/ttyUSB0::INSTR") as scope:
        scope.channel(1, range="4V", coupling="dc")
        scope.timebase("500us")
        scope.edge_trigger(source=1)
        scope.run()
        trace = scope.read_trace(1)
        print(trace.volts.max(), scope.measure("freq", channel=1))

vqd4k18.lib holds the C functions themselves, under their C names.
"""
from . import lib
from .errors import (DriverError, FileError, InstrumentError, InstrumentTimeout, LibraryNotFoundError,
                     NoResourceError, ParameterError, Vqd4k18Error)
from .scope import Channel, Cursors, Scope, Timebase, Trigger, open
from .units import Quantity
from .simulator import Simulator
from .replay import Replay, ReplayError, capture
from .trace import Trace, write_csv

__version__ = "1.0.0"

# open is not among them: `from vqd4k18 import *` must not hide the builtin; use vqd4k18.open.
__all__ = ["lib", "Scope", "Trace", "write_csv", "Simulator", "Replay", "ReplayError", "capture", "Quantity", "Channel", "Timebase", "Trigger", "Cursors",
           "Vqd4k18Error", "DriverError", "ParameterError",
           "InstrumentTimeout", "InstrumentError", "FileError", "NoResourceError", "LibraryNotFoundError"]
