#!/bin/sh
# Runs a libFuzzer binary for a bounded time over a copy of its seed corpus; builds
# nothing. Exits non-zero when the fuzzer reports a finding (crash, sanitizer report,
# timeout, out of memory) or cannot start.
#
#   fuzz/run.sh BINARY [SECONDS] [-- EXTRA_LIBFUZZER_FLAGS...]
#
# The corpus is fuzz/corpus/NAME and the dictionary fuzz/NAME.dict, where NAME is the
# binary's name without "_fuzzer" (response_latex_fuzzer -> response_latex). The seed
# corpus in the repository is never written to: new inputs go to a temporary copy.
# Reproducers of findings go to $FUZZ_ARTIFACTS (default ./fuzz-artifacts/NAME/).
# Replay one with: BINARY path/to/crash-...
set -eu

usage() { echo "usage: $0 BINARY [SECONDS] [-- EXTRA_LIBFUZZER_FLAGS...]" >&2; exit 2; }

[ $# -ge 1 ] || usage
binary=$1; shift
seconds=60
if [ $# -ge 1 ] && [ "$1" != "--" ]; then seconds=$1; shift; fi
if [ $# -ge 1 ]; then [ "$1" = "--" ] || usage; shift; fi

case $seconds in ''|*[!0-9]*) usage ;; esac
[ -x "$binary" ] || { echo "$0: $binary is not an executable" >&2; exit 2; }

here=$(cd "$(dirname "$0")" && pwd)
name=$(basename "$binary"); name=${name%_fuzzer}
seeds=$here/corpus/$name
[ -d "$seeds" ] || { echo "$0: no seed corpus at $seeds" >&2; exit 2; }
dict=$here/$name.dict
artifacts=${FUZZ_ARTIFACTS:-$PWD/fuzz-artifacts/$name}
mkdir -p "$artifacts"

work=$(mktemp -d "${TMPDIR:-/tmp}/fuzz-$name.XXXXXX")
trap 'rm -rf "$work"' EXIT INT TERM
cp -R "$seeds/." "$work/"

set -- -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
       -artifact_prefix="$artifacts/" "$@"
[ -f "$dict" ] && set -- -dict="$dict" "$@"

echo "fuzzing $name for ${seconds}s; corpus copy in $work, findings go to $artifacts/" >&2
status=0
# halt_on_error/abort_on_error make every sanitizer report end the run as a finding.
ASAN_OPTIONS=${ASAN_OPTIONS:-halt_on_error=1:abort_on_error=1:detect_leaks=1} \
UBSAN_OPTIONS=${UBSAN_OPTIONS:-halt_on_error=1:abort_on_error=1:print_stacktrace=1} \
  "$binary" "$@" "$work" || status=$?
if [ "$status" -ne 0 ]; then
  echo "$0: $name fuzzer exited with status $status; reproducers in $artifacts/" >&2
fi
exit "$status"
