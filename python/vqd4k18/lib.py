"""The C interface of libvqd4k18 as it stands: every exported function under its C name, with
the argument and result types of the header, and the header's constants.

Nothing here turns status codes into exceptions: a call returns its ViStatus, as in C. The
library is loaded on first use, so importing the package works without it.
"""
import ctypes
import os
import pathlib

# The VISA widths of the header (LP64: 32-bit values are int).
ViInt32 = ctypes.c_int32
ViUInt32 = ctypes.c_uint32
ViInt16 = ctypes.c_int16
ViUInt16 = ctypes.c_uint16
ViBoolean = ctypes.c_uint16
ViReal64 = ctypes.c_double
ViStatus = ctypes.c_int32
ViSession = ctypes.c_uint32
ViString = ctypes.c_char_p  # also ViRsrc and the ViChar[] buffers the caller provides
ViReal64Array = ctypes.POINTER(ctypes.c_double)
ViInt16Out = ctypes.POINTER(ctypes.c_int16)
ViInt32Out = ctypes.POINTER(ctypes.c_int32)
ViReal64Out = ctypes.POINTER(ctypes.c_double)
ViSessionOut = ctypes.POINTER(ctypes.c_uint32)


def _status(value):
    """A status written in the header as an unsigned 32-bit literal, as the signed ViStatus."""
    return value - (1 << 32) if value >= 1 << 31 else value


VI_SUCCESS = 0
VI_NULL = 0
VI_TRUE = 1
VI_FALSE = 0
VI_ERROR_TMO = _status(0xBFFF0015)
VI_WARN_UNKNOWN_STATUS = _status(0x3FFF0085)
VI_ERROR_PARAMETER1 = _status(0xBFFC0001)
VI_ERROR_PARAMETER2 = _status(0xBFFC0002)
VI_ERROR_PARAMETER3 = _status(0xBFFC0003)
VI_ERROR_PARAMETER4 = _status(0xBFFC0004)
VI_ERROR_PARAMETER5 = _status(0xBFFC0005)
VI_ERROR_PARAMETER6 = _status(0xBFFC0006)
VI_ERROR_PARAMETER7 = _status(0xBFFC0007)
VI_ERROR_PARAMETER8 = _status(0xBFFC0008)
VI_ERROR_FAIL_ID_QUERY = _status(0xBFFC0011)
VQD4K18_ERROR_PARAMETER9 = _status(0xBFFC0809)
VQD4K18_ERROR_FILE_OPEN = _status(0xBFFC0800)
VQD4K18_ERROR_FILE_WRITE = _status(0xBFFC0801)
VQD4K18_ERROR_INTERPRETING_RESPONSE = _status(0xBFFC0803)
VQD4K18_ERROR_INSTRUMENT = _status(0xBFFC0900)
VQD4K18_ERROR_PARAM3_INCONSISTENT = _status(0xBFFC0903)
VQD4K18_ERROR_PARAM5_INCONSISTENT = _status(0xBFFC0905)
VQD4K18_ERROR_PARAM6_INCONSISTENT = _status(0xBFFC0906)
VQD4K18_ERROR_PARAM7_INCONSISTENT = _status(0xBFFC0907)
VQD4K18_ERROR_SELF_TEST = _status(0xBFFC090B)
VQD4K18_ERROR_CHANNEL_NOT_ACTIVE = _status(0xBFFC090C)
VQD4K18_ERROR_NO_CHANNEL_ENABLED = _status(0xBFFC090F)
VQD4K18_ERROR_FILE_NOT_AVAILABLE = _status(0xBFFC090D)
VQD4K18_ERROR_FILENAME_USED = _status(0xBFFC090E)
VQD4K18_ERROR_FILE_CONTENT_INVALID = _status(0xBFFC0910)

VQD4K18_SELF_TEST_MESSAGE_SIZE = 17
VQD4K18_ERROR_QUERY_MESSAGE_SIZE = 512
VQD4K18_ERROR_MESSAGE_SIZE = 256
VQD4K18_DRIVER_REVISION_SIZE = 25
VQD4K18_INSTRUMENT_REVISION_SIZE = 513
VQD4K18_READ_BUFFER_SIZE = 512
VQD4K18_TRACE_SAMPLES = 50000

_S, _I16, _U16, _I32, _R64 = ViSession, ViInt16, ViBoolean, ViInt32, ViReal64
_STR, _ARR = ViString, ViReal64Array
_I16P, _I32P, _R64P = ViInt16Out, ViInt32Out, ViReal64Out

# name: argument types, in the order of the header. Every function returns a ViStatus.
PROTOTYPES = {
    "vqd4k18_init": (_STR, _U16, ViSessionOut),
    "vqd4k18_close": (_S,),
    "vqd4k18_reset": (_S,),
    "vqd4k18_selfTest": (_S, _I16P, _STR),
    "vqd4k18_errorQuery": (_S, _I32P, _STR),
    "vqd4k18_errorMessage": (_S, ViStatus, _STR),
    "vqd4k18_revisionQuery": (_S, _STR, _STR),
    "vqd4k18_writeInstrData": (_S, _STR),
    "vqd4k18_readInstrData": (_S, _I32, _STR, _I32P),
    "vqd4k18_verticalSetup": (_S, _I16, _U16, _I16, _I16, _I16, _R64, _R64),
    "vqd4k18_horizontalSetup": (_S, _I16, _R64),
    "vqd4k18_horizontalDisplay": (_S, _I16, _I16, _I16),
    "vqd4k18_setWaveformDisplay": (_S, _I16, _I16, _I16, _U16),
    "vqd4k18_setOptionDisplay": (_S, _U16, _I16, _U16, _I16, _I16, _I16, _I16, _I16),
    "vqd4k18_setSPOOptions": (_S, _I16, _I16),
    "vqd4k18_FFT": (_S, _U16, _I16, _U16),
    "vqd4k18_setGeneralTrigger": (_S, _I16, _U16, _I16, _U16, _I16, _R64, _R64),
    "vqd4k18_setPulsTrigger": (_S, _I16, _R64),
    "vqd4k18_setDelayedTrigger": (_S, _I16, _U16, _I16, _I16, _R64, _R64, _R64),
    "vqd4k18_setCountTrigger": (_S, _I16, _U16, _I16, _I16, _R64, _I32, _R64),
    "vqd4k18_setVideoTrigger": (_S, _U16, _U16, _I16, _R64),
    "vqd4k18_runAcquisition": (_S, _U16),
    "vqd4k18_runAutoset": (_S,),
    "vqd4k18_setHardcopy": (_S, _I16, _I16, _STR, _U16),
    "vqd4k18_runHardcopy": (_S, _U16),
    "vqd4k18_setCursors": (_S, _I16, _I16, _U16, _R64, _R64, _R64),
    "vqd4k18_readCursors": (_S, _I16, _R64P, _R64P, _R64P, _R64P, _R64P, _R64P, _R64P, _R64P),
    "vqd4k18_readMeasurement": (_S, _I16, _I16, _R64P),
    "vqd4k18_readChToArr": (_S, _I16, _ARR, _I32P, _R64P, _R64P),
    "vqd4k18_readFileToArr": (_S, _I16, _STR, _ARR, _I32P, _R64P, _R64P),
    "vqd4k18_saveSetup": (_S, _U16, _I16, _STR, _U16),
    "vqd4k18_writeFileToMem": (_S, _STR, _I16),
    "vqd4k18_example": (_S, _I16, _I16, _I16, _I16, _ARR, _I32P, _R64P, _R64P),
    "vqd4k18_readChToFile": (_S, _I16, _I16, _STR, _U16),
    "vqd4k18_fileTransfer": (_S, _STR, _I16, _U16),
}

_BYTES = ctypes.POINTER(ctypes.c_ubyte)
_U32P = ctypes.POINTER(ViUInt32)

# The documented extensions beside the 35 (vqd4k18_ext.h) that the package uses: name: argument
# types. Every one returns a ViStatus.
EXTENSIONS = {
    "vqd4k18ext_initWithTimeout": (_STR, _U16, ViUInt32, ViSessionOut),
    "vqd4k18ext_resourceName": (_S, _STR, _I32),
    "vqd4k18ext_getTimeout": (_S, _U32P),
    "vqd4k18ext_setTimeout": (_S, ViUInt32),
    "vqd4k18ext_clear": (_S,),
    "vqd4k18ext_write": (_S, _BYTES, ViUInt32, _U32P),
    "vqd4k18ext_read": (_S, _BYTES, ViUInt32, _U16, _U32P, _I32P),
    "vqd4k18ext_readBlock": (_S, _BYTES, ViUInt32, _U32P),
    "vqd4k18ext_readResponse": (_S, _BYTES, ViUInt32, ViUInt32, _U32P, _I32P, _U32P, _U32P),
    "vqd4k18ext_fileToPath": (_S, _STR, _STR, _U16),
}
VQD4K18EXT_READ_END = 1
VQD4K18EXT_READ_COUNT = 2
VQD4K18EXT_READ_TIMEOUT = 3
VQD4K18EXT_READ_FAILED = 4
VI_SUCCESS_MAX_CNT = _status(0x3FFF0006)

LIBRARY_VARIABLE = "VQD4K18_LIBRARY"
LIBRARY_NAME = "libvqd4k18.so.1"


def _installed_library():
    """The library an install placed beside the package, or None in a source tree."""
    try:
        from . import _installed
    except ImportError:
        return None
    return os.path.normpath(os.path.join(os.path.dirname(__file__), _installed.LIBRARY))


def candidates():
    """The places tried, in order: beside the installed package, $VQD4K18_LIBRARY, then the
    system's search path by name."""
    found = []
    beside = pathlib.Path(__file__).parent / LIBRARY_NAME
    if beside.exists():
        found.append(str(beside))
    installed = _installed_library()
    if installed:
        found.append(installed)
    from_environment = os.environ.get(LIBRARY_VARIABLE)
    if from_environment:
        found.append(from_environment)
    found.append(LIBRARY_NAME)
    return found


_library = None
path = None  # the library loaded, once it is


def load():
    """Loads the library (once) and gives it its prototypes."""
    global _library, path
    if _library is not None:
        return _library
    tried = []
    for candidate in candidates():
        try:
            library = ctypes.CDLL(candidate)
        except OSError as error:
            tried.append(f"{candidate} ({error})")
            continue
        for name, argtypes in {**PROTOTYPES, **EXTENSIONS}.items():
            function = getattr(library, name)
            function.argtypes = argtypes
            function.restype = ViStatus
            globals()[name] = function
        _library, path = library, candidate
        return library
    from .errors import LibraryNotFoundError

    raise LibraryNotFoundError(
        "cannot load libvqd4k18; tried: " + "; ".join(tried)
        + f". Install the driver, or set {LIBRARY_VARIABLE} to the library's path.")


def __getattr__(name):
    # The functions appear on first use (PEP 562): vqd4k18.lib.vqd4k18_init(...).
    if name in PROTOTYPES or name in EXTENSIONS:
        load()
        return globals()[name]
    if name == "LibraryNotFoundError":
        from .errors import LibraryNotFoundError

        return LibraryNotFoundError
    raise AttributeError(f"module {__name__!r} has no attribute {name!r}")


def __dir__():
    return sorted(set(globals()) | set(PROTOTYPES) | set(EXTENSIONS))
