#!/usr/bin/env bash
# Runs the command in a network namespace of its own with only the loopback interface up, so
# that port 111 of 127.0.0.1 is this test's alone even while other suites run on the machine.
# Where no namespace can be made (no privilege), runs it as it is.
set -euo pipefail
if unshare --net true 2>/dev/null; then
  exec unshare --net bash -c 'ip link set lo up && exec "$@"' bash "$@"
fi
exec "$@"
