#!/usr/bin/env bash
# Installs the build into a fresh prefix, builds the C example against the installed package
# (through its CMake package or its pkg-config file) and runs it against the installed
# simulator, found by the serial search.
set -euo pipefail
build=$1 source=$2 work=$3 libdir=$4 way=$5 flags=${6:-}

rm -rf "$work"
mkdir -p "$work"
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null

case $way in
  cmake)
    cmake -S "$source/examples" -B "$work/example" -DCMAKE_PREFIX_PATH="$prefix" \
      -DCMAKE_C_FLAGS="$flags" -DCMAKE_EXE_LINKER_FLAGS="$flags" >/dev/null
    cmake --build "$work/example" >/dev/null
    example=$work/example/read_trace
    ;;
  pkg-config)
    # shellcheck disable=SC2046,SC2086
    cc -std=c99 -Wall -Wextra -Werror -pedantic $flags "$source/examples/read_trace.c" \
      $(PKG_CONFIG_PATH="$prefix/$libdir/pkgconfig" pkg-config --cflags --libs vqd4k18) \
      -Wl,-rpath,"$prefix/$libdir" -o "$work/read_trace"
    example=$work/read_trace
    ;;
  *)
    echo "unknown way $way" >&2
    exit 2
    ;;
esac

coproc SIM { exec "$prefix/bin/vqd4k18-sim"; }
trap 'kill "$SIM_PID" 2>/dev/null || true' EXIT
read -r device <&"${SIM[0]}"

# Only port 2 leads anywhere: the search must not wander onto a real device of the machine.
for port in $(seq 2 19); do export "VQD4K18_ASRL$port=/nonexistent/vqd4k18-no-port"; done
output=$(VQD4K18_ASRL2="$device" "$example" USB)
echo "$output"
grep -qx 'samples:  50000' <<<"$output"
