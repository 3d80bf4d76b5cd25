#!/bin/sh
# Writes a sheet of about forty typeset formulas in the light and the dark
# Material theme, for a person to look at:
#   tests/ui/widgets/formula/formula_sheet.sh BUILD_DIR [OUTPUT_DIR]
# BUILD_DIR is a configured build tree of the project; the sheet program is
# built there. Needs xvfb-run (Debian package xvfb).
set -eu
build=${1:?usage: formula_sheet.sh BUILD_DIR [OUTPUT_DIR]}
out=${2:-$build/formula-sheet}
cmake --build "$build" --target formula_sheet -j2
mkdir -p "$out"
program=$(find "$build" -name formula_sheet -type f -perm -u+x | head -n 1)
for theme in light dark; do
    QT_QPA_PLATFORM=xcb QSG_RENDER_LOOP=basic \
        xvfb-run -a -s "-screen 0 1280x1200x24 -noreset" "$program" "$theme" "$out/formulas-$theme.png"
    echo "$out/formulas-$theme.png"
done
