#!/usr/bin/env bash
# Builds the project and runs the whole test suite three times: a normal build, a build under
# AddressSanitizer and UndefinedBehaviorSanitizer, and one under ThreadSanitizer. Then every fuzz
# target for a few seconds on its seeds (clang, libFuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."

cores=$(nproc)
# Many tests wait on a pseudo-terminal or a timed pause, so run more of them than there are cores.
jobs=$(( cores * 3 > 6 ? cores * 3 : 6 ))

# A build that has not run its tests yet takes the times of the suite before it, so that its
# longest tests start first rather than last.
previous=""
run_suite() {
  local dir=$1 filter=$2; shift 2
  cmake -S . -B "$dir" "$@" >/dev/null
  cmake --build "$dir" -j "$cores"
  local costs=Testing/Temporary/CTestCostData.txt
  if [[ -n $previous && -f $previous/$costs && ! -f $dir/$costs ]]; then
    mkdir -p "$dir/Testing/Temporary"
    cp "$previous/$costs" "$dir/$costs"
  fi
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 ${filter:+-R "$filter"}
  previous=$dir
}

run_suite build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_suite build-asan "" -DCMAKE_BUILD_TYPE=Debug -DVQD4K18_SANITIZE=ON
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  run_suite build-tsan "" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVQD4K18_TSAN=ON
scripts/fuzz.sh all 3
