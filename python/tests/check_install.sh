#!/usr/bin/env bash
# Installs the build into a fresh prefix and proves that the installed package imports, finds
# the installed library and simulator by itself, and reads a trace.
set -euo pipefail
build=$1 work=$2 python=$3 python_dir=$4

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
env -u VQD4K18_LIBRARY -u VQD4K18_SIMULATOR PYTHONPATH="$site" PYTHONDONTWRITEBYTECODE=1 "$python" - "$prefix" <<'PY'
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
env -u VQD4K18_LIBRARY PYTHONPATH="$site" "$python" -m vqd4k18 --version
