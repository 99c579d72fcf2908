#!/usr/bin/env bash
# Installs the build into a fresh prefix and proves that the installed package imports, finds
# the installed library and simulator by itself, and reads a trace.
set -euo pipefail
build=$1 work=$2 python=$3 python_dir=$4 preload=${5:-}

if ! "$python" -c 'import numpy' 2>/dev/null; then
  echo "skipped: numpy is not installed for $python; scripts/check-deps.sh installs python3-numpy"
  exit 77
fi
rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null
case $python_dir in
  /*) site=$python_dir ;;
  *) site=$prefix/$python_dir ;;
esac

cd "$work"
env -u VQD4K18_LIBRARY -u VQD4K18_SIMULATOR PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
  ${preload:+LD_PRELOAD="$preload"} "$python" - "$prefix" <<'PY'
import os, sys
import vqd4k18

prefix = os.path.realpath(sys.argv[1])
assert os.path.realpath(vqd4k18.__file__).startswith(prefix), vqd4k18.__file__
vqd4k18.lib.load()
assert os.path.realpath(vqd4k18.lib.path).startswith(prefix), vqd4k18.lib.path
with vqd4k18.Simulator() as simulator:
    assert os.path.realpath(simulator.program).startswith(prefix), simulator.program
    with vqd4k18.open(simulator.resource) as scope:
        scope.channel(1, range="4V")
        scope.timebase("500us")
        trace = scope.read_trace(1)
print(f"installed package read {trace.samples} samples with {vqd4k18.lib.path}")
assert trace.samples == 50000
PY
env -u VQD4K18_LIBRARY PYTHONPATH="$site" ${preload:+LD_PRELOAD="$preload"} "$python" -m vqd4k18 --version

# A user's own test: pytest finds the plugin and its fixture through the installed metadata.
if "$python" -c 'import pytest' 2>/dev/null; then
  mkdir -p "$work/user"
  cat >"$work/user/test_bench.py" <<'PY'
import importlib.metadata

import vqd4k18


def test_bench(scope_simulator, scope):
    assert importlib.metadata.version("vqd4k18") == vqd4k18.__version__
    assert scope.resource == scope_simulator.resource
    scope.channel(1, range="4V")
    assert scope.measure("freq") == 1000.0
PY
  (cd "$work/user" && env -u VQD4K18_LIBRARY -u VQD4K18_SIMULATOR PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 \
    ${preload:+LD_PRELOAD="$preload"} "$python" -m pytest -q -p no:cacheprovider test_bench.py)
fi

# The install wrote a RECORD: pip uninstalls it (Debian's pip guards the system's own folders
# unless told the files are not the system's).
if "$python" -c 'import pip' 2>/dev/null; then
  PYTHONPATH="$site" PIP_BREAK_SYSTEM_PACKAGES=1 "$python" -m pip uninstall -y -q vqd4k18
  if find "$site" -name '*.py' -path '*vqd4k18*' | grep -q .; then
    echo "pip uninstall left files behind:"; find "$site" -path '*vqd4k18*'; exit 1
  fi
  echo "pip uninstall removed the installed package"
fi
