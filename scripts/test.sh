#!/usr/bin/env bash
# Installs what is missing, builds every configuration once and runs all tests:
# unit and screen tests (inside a private X server), the Windows sources
# through the cross compiler, benchmarks briefly, and the fuzzers for a
# bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)

echo "== build (ci preset)"
cmake --preset ci
cmake --build --preset ci -j "$jobs"

echo "== Windows-only sources through mingw-w64"
scripts/check-windows-sources.sh

echo "== tests"
# One X server for every test that needs a display; -noreset keeps the root
# window's picture when the last client leaves.
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" \
  ctest --preset ci -j "$jobs"

if [[ -x scripts/fuzz.sh ]]; then
  echo "== fuzzing (bounded)"
  scripts/fuzz.sh
fi
