"""Exceptions: every negative status of the driver raises a DriverError (or a subclass),
carrying the status and the driver's own message for it."""
from . import lib


class Vqd4k18Error(Exception):
    """The base of every exception of this package."""


class DriverError(Vqd4k18Error):
    """A call of the driver returned a negative status."""

    def __init__(self, status, message, what=""):
        self.status = status
        self.message = message
        self.what = what
        super().__init__(f"{what}: {message}" if what else message)


class ParameterError(DriverError, ValueError):
    """The driver refused a value before sending anything."""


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


class NoResourceError(Vqd4k18Error, LookupError):
    """No instrument was named."""


LibraryNotFoundError = lib.LibraryNotFoundError

_PARAMETER_STATUSES = frozenset(
    [lib.VI_ERROR_PARAMETER1 + i for i in range(8)]
    + [lib.VQD4K18_ERROR_PARAMETER9, lib.VQD4K18_ERROR_PARAM3_INCONSISTENT,
       lib.VQD4K18_ERROR_PARAM5_INCONSISTENT, lib.VQD4K18_ERROR_PARAM6_INCONSISTENT,
       lib.VQD4K18_ERROR_PARAM7_INCONSISTENT])
_FILE_STATUSES = frozenset([
    lib.VQD4K18_ERROR_FILE_OPEN, lib.VQD4K18_ERROR_FILE_WRITE, lib.VQD4K18_ERROR_FILE_NOT_AVAILABLE,
    lib.VQD4K18_ERROR_FILENAME_USED, lib.VQD4K18_ERROR_FILE_CONTENT_INVALID])


def message_of(status, session=lib.VI_NULL):
    """The driver's text for any status code."""
    text = lib.ctypes.create_string_buffer(lib.VQD4K18_ERROR_MESSAGE_SIZE)
    lib.vqd4k18_errorMessage(session, status, text)
    return text.value.decode("latin-1")


def error_for(status, message, what="", error_queue=()):
    if status == lib.VQD4K18_ERROR_INSTRUMENT:
        return InstrumentError(status, message, what, error_queue)
    if status == lib.VI_ERROR_TMO:
        return InstrumentTimeout(status, message, what)
    if status in _PARAMETER_STATUSES:
        return ParameterError(status, message, what)
    if status in _FILE_STATUSES:
        return FileError(status, message, what)
    return DriverError(status, message, what)
