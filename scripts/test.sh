#!/usr/bin/env bash
# Installs what is missing, builds every configuration once and runs all tests:
# the Windows-only sources through the cross compiler, the fuzzers for a
# bounded time, then the unit, screen and end-to-end tests inside a private
# X server, once optimised and once under the address and undefined-behaviour
# sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

jobs=$(nproc)

echo "== build (ci preset)"
cmake --preset ci
cmake --build --preset ci -j "$jobs"

echo "== build (asan preset: sanitizers, fuzz targets)"
cmake --preset asan
cmake --build --preset asan -j "$jobs"

echo "== Windows-only sources through mingw-w64"
scripts/check-windows-sources.sh

echo "== fuzzing (bounded)"
scripts/fuzz.sh

if [[ -x scripts/package-smoke-test.sh ]]; then
  echo "== package"
  FORMULACLIP_INSTALL_TEST=0 scripts/package-smoke-test.sh build/ci
  # The package as it is handed out: the default service address. Only what
  # the package holds is built. It is also installed on a fresh Debian system
  # when that system's cache is on this machine (see the README).
  echo "== package (release preset)"
  launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  cmake --preset release "${launcher[@]}"
  JOBS=$jobs scripts/package-smoke-test.sh build/release
fi

echo "== tests"
# One X server for every test that needs a display; -noreset keeps the root
# window's picture when the last client leaves.
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" \
  ctest --preset ci -j "$jobs"

echo "== tests under the sanitizers"
# Every report ends its test (halt_on_error), leaks included; see the preset.
asan_tests() {
  xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp -noreset" \
    ctest --preset asan -j "$jobs" "$@"
}
if ! asan_tests; then
  # LeakSanitizer's own stop-the-world tracer now and then crashes while a
  # process ends ("Tracer caught signal 11", google/sanitizers#1353): the
  # runtime failing, not a leak found. A test that failed that way, and no
  # other way, runs once more; any other failure stands.
  log=build/asan/Testing/Temporary/LastTest.log
  failed=$(sed -n 's/^[0-9]*://p' build/asan/Testing/Temporary/LastTestsFailed.log)
  [[ -n $failed ]] || exit 1
  for name in $failed; do
    output=$(awk -v name="$name" '$0 ~ ("Testing: " name "$") {on = 1}
      on {print} $0 ~ ("^\"" name "\" end time") {on = 0}' "$log")
    if ! grep -q "Tracer caught signal" <<<"$output" \
        || grep -q "ERROR: AddressSanitizer\|runtime error:\|FAIL!\|SUMMARY: .*leaked" <<<"$output"; then
      exit 1
    fi
  done
  echo "== again, after LeakSanitizer's tracer failed: $failed"
  asan_tests -R "^($(tr ' \n' '||' <<<"$failed" | sed 's/|*$//'))\$"
fi
