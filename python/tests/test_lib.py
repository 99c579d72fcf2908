"""vqd4k18.lib against the public header itself: every function with its C types, every
constant with its value."""
import ctypes
import os
import re
import subprocess
import sys

import pytest

import vqd4k18
from vqd4k18 import lib

HEADER = os.environ.get("VQD4K18_HEADER", os.path.join(os.path.dirname(__file__), "../../include/vqd4k18.h"))
EXTENSION_HEADER = os.path.join(os.path.dirname(HEADER), "vqd4k18_ext.h")
C_TYPES = {"int": ctypes.c_int, "unsigned int": ctypes.c_uint, "short": ctypes.c_short,
           "unsigned short": ctypes.c_ushort, "signed char": ctypes.c_byte, "unsigned char": ctypes.c_ubyte,
           "char": ctypes.c_char, "double": ctypes.c_double, "float": ctypes.c_float}


def header_text(path=HEADER):
    with open(path) as header:
        return re.sub(r"/\*.*?\*/", "", header.read(), flags=re.S)


def typedefs(text):
    return {name: base.strip() for base, name in re.findall(r"typedef\s+([^;]+?)\s*(\w+)\s*;", text)}


def ctype_of(declaration, names):
    """The ctypes type a C declaration (type, name, perhaps []) passes as."""
    declaration = declaration.replace("const ", "")
    pointers = declaration.count("*") + declaration.count("[]")
    words = re.sub(r"[*\[\]]", " ", declaration).split()
    if len(words) > 1 and words[-1] not in C_TYPES and words[-1] not in names:
        words = words[:-1]  # the parameter's name
    base = " ".join(words)
    while base in names:
        resolved = names[base]
        pointers += resolved.count("*")
        base = resolved.replace("*", "").replace("const ", "").strip()
    kind = C_TYPES[base]
    if pointers == 0:
        return kind
    assert pointers == 1, declaration
    return ctypes.c_char_p if kind is ctypes.c_char else ctypes.POINTER(kind)


def prototypes(path=HEADER):
    text = header_text(path)
    names = typedefs(header_text())
    found = {}
    for result, name, parameters in re.findall(r"VQD4K18_API\s+(\w+)\s+(\w+)\s*\(([^)]*)\)\s*;", text):
        found[name] = (ctype_of(result, names), tuple(ctype_of(p.strip(), names) for p in parameters.split(",")))
    return found


def test_every_function_of_the_header_has_its_c_types():
    header = prototypes()
    assert len(header) == 35
    assert sorted(header) == sorted(lib.PROTOTYPES)
    for name, (result, arguments) in header.items():
        function = getattr(lib, name)
        assert function.restype is result, name
        assert tuple(function.argtypes) == arguments, name


def test_the_extensions_used_have_their_c_types():
    header = prototypes(EXTENSION_HEADER)
    for name, arguments in lib.EXTENSIONS.items():
        assert name in header, name
        function = getattr(lib, name)
        assert function.restype is header[name][0], name
        assert tuple(function.argtypes) == header[name][1], name
    reasons = re.findall(r"#define\s+(VQD4K18EXT_READ_\w+)\s+(\d+)", header_text(EXTENSION_HEADER))
    assert reasons and all(getattr(lib, name) == int(value) for name, value in reasons)


def test_every_constant_of_the_header_has_its_value():
    defines = re.findall(r"#define\s+((?:VI|VQD4K18)_\w+)\s+(?:\(\(ViStatus\))?(0x[0-9A-F]+|\d+)(?:UL?)?\)?",
                         header_text())
    assert len(defines) > 30
    for name, value in defines:
        number = int(value, 0)
        expected = number - (1 << 32) if number >= 1 << 31 else number
        assert getattr(lib, name) == expected, name


def test_a_call_returns_its_status_as_c_does():
    # Nothing hides status codes at this level: a bad session gives a negative number.
    status = lib.vqd4k18_reset(12345)
    assert isinstance(status, int) and status < 0
    text = ctypes.create_string_buffer(lib.VQD4K18_ERROR_MESSAGE_SIZE)
    assert lib.vqd4k18_errorMessage(0, lib.VQD4K18_ERROR_INSTRUMENT, text) == lib.VI_SUCCESS
    assert text.value == b"ERROR: Instrument specific error"


def test_version_names_package_and_library():
    done = subprocess.run([sys.executable, "-m", "vqd4k18", "--version"], capture_output=True, text=True,
                          check=True)
    version = os.environ.get("VQD4K18_PROJECT_VERSION", vqd4k18.__version__)
    assert vqd4k18.__version__ == version
    lines = done.stdout.splitlines()
    assert lines[0] == f"vqd4k18 {version} (Python package)"
    assert lines[1].startswith(f"libvqd4k18 {version} (") and os.path.realpath(lib.path) in lines[1]
