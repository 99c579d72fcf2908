"""python3 -m vqd4k18 --version: the package's and the library's versions."""
import argparse
import os
import sys

from . import __version__, lib


def library_version():
    lib.load()
    # The real file's name carries the full version: libvqd4k18.so.1.0.0.
    real = os.path.basename(os.path.realpath(lib.path))
    version = real.split(".so.", 1)[1] if ".so." in real else "unknown"
    return version, os.path.realpath(lib.path)


def main():
    parser = argparse.ArgumentParser(prog="python3 -m vqd4k18", description="The vqd4k18 Python package.")
    parser.add_argument("--version", action="store_true", help="print the package and library versions")
    arguments = parser.parse_args()
    if arguments.version:
        print(f"vqd4k18 {__version__} (Python package)")
        try:
            version, path = library_version()
        except lib.LibraryNotFoundError as error:
            sys.exit(f"libvqd4k18 not found: {error}")
        print(f"libvqd4k18 {version} ({path})")
    else:
        parser.print_help()


main()
