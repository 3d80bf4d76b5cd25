#!/usr/bin/env bash
# Installs what is missing, builds an optimised application and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake --preset release
cmake --build --preset release --target formula-clip
exec build/release/src/formula-clip "$@"
