#!/usr/bin/env bash
# The ratio table of the README: one trace read by the driver, the library's raw I/O, a bare C
# client, pyvisa-py set up well and the Python package, on every transport, against the
# simulator and a server of recorded answers. Builds what it needs first (in build/, or $BUILD),
# and runs in a network of its own where it can, so that port 111 is free for VXI-11.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD:-$root/build}
[[ -f $build/CMakeCache.txt ]] || cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" -j "$(nproc)" --target vqd4k18 vqd4k18-cli vqd4k18-sim vqd4k18_socket_bench \
  vqd4k18_recorded_trace_server >/dev/null
VQD4K18_BUILD=$build exec "$root/tests/interop/in_own_network.sh" /usr/bin/python3 "$root/scripts/bench.py"
