#!/usr/bin/env bash
# Writes the README's screenshot gallery: the end-to-end scenarios that pass
# through the main moments (the selection, the progress indicator, a formula,
# plain text, a failure) run once in the light and once in the dark theme,
# each keeping its screenshots. Every check still runs: a picture is only
# written by a scenario that passes up to that point.
#
#   tests/e2e/gallery.sh [BUILD_DIR] [OUT_DIR]
#
# BUILD_DIR: a build with the tests whose RECOGNITION_BASE_URL is the loopback
# service, by default build/ci (what scripts/test.sh builds).
# OUT_DIR: by default docs/screenshots.
set -euo pipefail
cd "$(dirname "$0")/../.."

build=${1:-build/ci}
out=${2:-docs/screenshots}
suite=$build/tests/e2e/tst_e2e_formula_clip
if [[ ! -x $suite ]]; then
  echo "gallery: no $suite; build the ci preset first (scripts/test.sh)" >&2
  exit 1
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

for theme in light dark; do
  echo "== $theme"
  FORMULACLIP_E2E_THEME=$theme FORMULACLIP_E2E_GALLERY=$out QT_QPA_PLATFORM=offscreen \
    "$suite" recognisedTextIsShownCopiedAndAnnounced answerWithoutTextShowsWhyAndCopiesNothing \
             lateAnswerOfAnOlderClipIsDropped
done

echo "== written to $out"
ls -l "$out"/*.png
