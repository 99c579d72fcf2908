#!/usr/bin/env bash
# Runs a fuzz target for as long as one likes, on its seed corpus:
#   scripts/fuzz.sh TARGET SECONDS [libFuzzer options...]   one target, e.g. decoder 600 -jobs=4 -workers=4
#   scripts/fuzz.sh all SECONDS                              every target at once, one process each
# Builds build-fuzz (clang, libFuzzer, ASan, UBSan) first. New inputs go to build-fuzz/corpus/TARGET,
# crashes to build-fuzz/artifacts/TARGET; the seeds in fuzz/corpus stay as they are. A crash input
# worth keeping goes to fuzz/regressions/TARGET, where the test suite replays it.
set -euo pipefail
cd "$(dirname "$0")/.."

if (($# < 2)); then
  echo "usage: $0 TARGET|all SECONDS [libFuzzer options...]" >&2
  exit 2
fi
target=$1 seconds=$2
shift 2

cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DVQD4K18_FUZZ=ON -DVQD4K18_BUILD_TESTS=OFF >/dev/null
jobs=$(nproc); ((jobs > 8)) && jobs=8
cmake --build build-fuzz -j "$jobs" --target fuzz_targets >/dev/null

targets=()
for source in fuzz/harness_*.cpp; do
  name=$(basename "$source" .cpp)
  targets+=("${name#harness_}")
done

# Inputs longer than this reach nothing new; the decoder's length comes from its first bytes.
max_len() {
  case $1 in
    sim_parser) echo 1024 ;;
    *) echo 4096 ;;
  esac
}

run_one() {
  local name=$1; shift
  local work=build-fuzz/corpus/$name artifacts=build-fuzz/artifacts/$name
  mkdir -p "$work" "$artifacts"
  ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1:${ASAN_OPTIONS:-} UBSAN_OPTIONS=print_stacktrace=1 \
    "build-fuzz/fuzz/fuzz_$name" -max_total_time="$seconds" -max_len="$(max_len "$name")" -timeout=10 \
    -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$artifacts/" "$@" "$work" "fuzz/corpus/$name"
}

if [[ $target != all ]]; then
  run_one "$target" "$@"
  exit
fi

mkdir -p build-fuzz/logs
pids=()
for name in "${targets[@]}"; do
  run_one "$name" "$@" >"build-fuzz/logs/$name.log" 2>&1 &
  pids+=($!)
done
failed=0
for i in "${!targets[@]}"; do
  name=${targets[$i]}
  if wait "${pids[$i]}"; then
    runs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "build-fuzz/logs/$name.log" | tail -1 | awk '{print $2}')
    echo "fuzz $name: ${runs:-?} runs, no failure"
  else
    echo "fuzz $name: FAILED" >&2
    tail -40 "build-fuzz/logs/$name.log" >&2
    failed=1
  fi
done
exit $failed
