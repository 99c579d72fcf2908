"""Exceptions: every negative status of the driver raises a DriverError (or a subclass),
carrying the status and the driver's own message for it."""
from typing import Any, Optional, Sequence, Tuple

from . import lib


class Vqd4k18Error(Exception):
    """The base of every exception of this package."""


class LibraryNotFoundError(Vqd4k18Error, OSError):
    """libvqd4k18 could not be loaded from any of the places tried (listed in the message)."""


class DriverError(Vqd4k18Error):
    """A call of the driver returned a negative status."""

    def __init__(self, status: int, message: str, what: str = ""):
        self.status = status
        self.message = message
        self.what = what
        super().__init__(f"{what}: {message}" if what else message)

    def __str__(self) -> str:
        return str(self.args[0])


class ParameterError(DriverError, ValueError):
    """The driver refused a value before sending anything; argument names the Python argument
    (with the value given) where the call knows it."""

    def __init__(self, status: int, message: str, what: str = "", argument: Optional[Tuple[str, Any]] = None):
        self.argument = None if argument is None else argument[0]
        if argument is not None:
            message = f"{argument[0]}: {argument[1]!r} is refused ({message})"
        super().__init__(status, message, what)


class InstrumentTimeout(DriverError):
    """The instrument did not answer in time."""


class InstrumentError(DriverError):
    """The instrument refused a command; error_queue holds its (code, message) entries."""

    def __init__(self, status, message, what="", error_queue=()):
        self.error_queue = list(error_queue)
        super().__init__(status, message, what)
        if self.error_queue:
            self.args = (self.args[0] + " [" + "; ".join(f"{c},{m}" for c, m in self.error_queue) + "]",)


class FileError(DriverError):
    """A file on the computer or the instrument could not be read, written or found, or its
    content is not what it should be."""


class FileUsedError(FileError, FileExistsError):
    """The destination exists and overwrite was not asked for: it is kept as it was."""


class FileMissingError(FileError, FileNotFoundError):
    """The file named is not there (on the computer, or in the instrument's file store)."""


class NoResourceError(Vqd4k18Error, LookupError):
    """No instrument was named."""


_PARAMETER_STATUSES = frozenset(
    [lib.VI_ERROR_PARAMETER1 + i for i in range(8)]
    + [lib.VQD4K18_ERROR_PARAMETER9, lib.VQD4K18_ERROR_PARAM3_INCONSISTENT,
       lib.VQD4K18_ERROR_PARAM5_INCONSISTENT, lib.VQD4K18_ERROR_PARAM6_INCONSISTENT,
       lib.VQD4K18_ERROR_PARAM7_INCONSISTENT])
_FILE_STATUSES = frozenset([
    lib.VQD4K18_ERROR_FILE_OPEN, lib.VQD4K18_ERROR_FILE_WRITE, lib.VQD4K18_ERROR_FILE_NOT_AVAILABLE,
    lib.VQD4K18_ERROR_FILENAME_USED, lib.VQD4K18_ERROR_FILE_CONTENT_INVALID])


def message_of(status: int, session: int = lib.VI_NULL) -> str:
    """The driver's text for any status code."""
    text = lib.ctypes.create_string_buffer(lib.VQD4K18_ERROR_MESSAGE_SIZE)
    lib.vqd4k18_errorMessage(session, status, text)
    return text.value.decode("latin-1")


# Which parameter, counting the session as 1, each inconsistency status names.
_INCONSISTENT_POSITIONS = {lib.VQD4K18_ERROR_PARAM3_INCONSISTENT: 3, lib.VQD4K18_ERROR_PARAM5_INCONSISTENT: 5,
                           lib.VQD4K18_ERROR_PARAM6_INCONSISTENT: 6, lib.VQD4K18_ERROR_PARAM7_INCONSISTENT: 7}


def argument_of(status: int, names: Sequence[Tuple[str, Any]]) -> Optional[Tuple[str, Any]]:
    """The (Python name, value) a parameter status points at: names lists the arguments in the
    order of the C parameters after the session."""
    if lib.VI_ERROR_PARAMETER1 < status <= lib.VI_ERROR_PARAMETER8:
        position = status - lib.VI_ERROR_PARAMETER1 + 1
    elif status == lib.VQD4K18_ERROR_PARAMETER9:
        position = 9
    else:
        position = _INCONSISTENT_POSITIONS.get(status)
    if position is None or not 2 <= position <= len(names) + 1:
        return None
    return names[position - 2]


def error_for(status: int, message: str, what: str = "", error_queue: Sequence[Tuple[int, str]] = (),
              argument: Optional[Tuple[str, Any]] = None) -> DriverError:
    """The exception for a negative status: its class tells the kind of failure."""
    if status == lib.VQD4K18_ERROR_INSTRUMENT:
        return InstrumentError(status, message, what, error_queue)
    if status == lib.VI_ERROR_TMO:
        return InstrumentTimeout(status, message, what)
    if status in _PARAMETER_STATUSES:
        return ParameterError(status, message, what, argument)

    if status == lib.VQD4K18_ERROR_FILENAME_USED:
        return FileUsedError(status, message, what)
    if status == lib.VQD4K18_ERROR_FILE_NOT_AVAILABLE:
        return FileMissingError(status, message, what)
    if status in _FILE_STATUSES:
        return FileError(status, message, what)
    return DriverError(status, message, what)
