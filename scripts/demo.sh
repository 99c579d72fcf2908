#!/usr/bin/env bash
# Builds the project, starts a simulated instrument on a pseudo-terminal, and opens a session to
# it through the serial search: identity, driver revision and error queue.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target vqd4k18-sim vqd4k18-cli

coproc SIM { exec build/sim/vqd4k18-sim; }
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
read -r device <&"${SIM[0]}"
echo "simulator serving on $device (as serial port 2)" >&2
VQD4K18_ASRL2="$device" build/tools/vqd4k18 --resource USB idn
