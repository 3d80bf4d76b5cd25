#!/usr/bin/env bash
# Builds the fuzz targets (clang, address and undefined-behaviour sanitizers)
# and runs each for a bounded time over its seed corpus. A finding fails the
# run and prints the end of the fuzzer's log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cmake --preset asan >/dev/null
cmake --build --preset asan --target response_latex_fuzzer
export FUZZ_ARTIFACTS=${FUZZ_ARTIFACTS:-build/asan/fuzz-artifacts}
for fuzzer in build/asan/fuzz/*_fuzzer; do
  name=$(basename "$fuzzer")
  log=build/asan/$name.log
  echo "fuzzing $name for ${seconds}s (log: $log)"
  if ! fuzz/run.sh "$fuzzer" "$seconds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$name found a problem; reproducers are in $FUZZ_ARTIFACTS" >&2
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units)" "$log" || true
done
