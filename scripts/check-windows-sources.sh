#!/usr/bin/env bash
# The Win32 code that needs no Qt is compiled with mingw-w64 so it cannot rot
# unseen while we build on Linux.
set -euo pipefail
cd "$(dirname "$0")/.."
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
shopt -s nullglob
for source in src/platform/windows/win32_*.cpp; do
  x86_64-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror -c "$source" -o "$out/$(basename "$source").o"
  echo "compiled $source"
done
