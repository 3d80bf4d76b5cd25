#!/usr/bin/env bash
# Builds the fuzz targets (clang, address and undefined-behaviour sanitizers)
# and runs each for a bounded time over its seed corpus. A finding fails the run.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${FUZZ_SECONDS:-60}
cmake --preset asan >/dev/null
cmake --build --preset asan --target response_latex_fuzzer
export FUZZ_ARTIFACTS=${FUZZ_ARTIFACTS:-build/asan/fuzz-artifacts}
for fuzzer in build/asan/fuzz/*_fuzzer; do
  echo "fuzzing $(basename "$fuzzer") for ${seconds}s"
  fuzz/run.sh "$fuzzer" "$seconds"
done
