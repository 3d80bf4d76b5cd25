#!/usr/bin/env bash
# Builds the fuzz targets (clang, address and undefined-behaviour sanitizers)
# and runs each for a bounded time over its seed corpus, printing how many inputs
# each ran. A finding fails the run and prints the end of the fuzzer's log.
#
# FUZZ_SECONDS is the time per target; the default keeps the three targets at
# about two minutes in all.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-40}
fuzzers=(response_latex_fuzzer answer_body_fuzzer styled_span_fuzzer)
cmake --preset asan >/dev/null
cmake --build --preset asan --target "${fuzzers[@]}"
export FUZZ_ARTIFACTS=${FUZZ_ARTIFACTS:-build/asan/fuzz-artifacts}
for name in "${fuzzers[@]}"; do
  fuzzer=build/asan/fuzz/$name
  log=build/asan/$name.log
  echo "fuzzing $name for ${seconds}s (log: $log)"
  # Each target's reproducers in a folder of its own, as fuzz/run.sh does by default.
  if ! FUZZ_ARTIFACTS=$FUZZ_ARTIFACTS/${name%_fuzzer} fuzz/run.sh "$fuzzer" "$seconds" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "$name found a problem; reproducers are in $FUZZ_ARTIFACTS/${name%_fuzzer}" >&2
    exit 1
  fi
  grep -E "^(Done|stat::number_of_executed_units)" "$log" || true
done
