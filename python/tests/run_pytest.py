"""Runs the package's tests with pytest; exits 77 (skipped) when numpy or pytest is missing."""
import sys

SKIPPED = 77

for module, package in (("numpy", "python3-numpy"), ("pytest", "python3-pytest")):
    try:
        __import__(module)
    except ImportError:
        print(f"skipped: {module} is not installed for {sys.executable}; "
              f"scripts/check-deps.sh installs {package}")
        sys.exit(SKIPPED)

import pytest  # noqa: E402

sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[1:]]))
