#!/usr/bin/env bash
# The Windows parts of the program, checked on Linux so they cannot rot unseen:
#
#  1. every src/platform/windows/win32_*.cpp (plain Win32, no Qt) compiles
#     with mingw-w64, warnings as errors;
#  2. the Windows icon that the build in BUILD_DIR draws holds each of its
#     sizes, and the executable's resource script compiles with it;
#  3. tests/platform/windows/win32_test.cpp, linked with those sources and
#     resources, runs under Wine, in a throwaway Wine prefix inside a private
#     X server (the code under test shows windows). Its exit code is the
#     number of failed checks. Without Wine this step is skipped with a
#     notice; scripts/install-deps.sh installs it.
#
#   scripts/check-windows-sources.sh [BUILD_DIR]       # default: build/ci
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "check-windows-sources: $*" >&2; exit 1; }

build_dir=${1:-build/ci}
[[ -f $build_dir/CMakeCache.txt ]] || die "$build_dir is not a configured build tree (run cmake --preset ci first)"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

cxx=(x86_64-w64-mingw32-g++ -std=c++20 -Wall -Wextra -Wpedantic -Werror)

# ---- 1. the Win32 sources ----------------------------------------------------

shopt -s nullglob
objects=()
for source in src/platform/windows/win32_*.cpp; do
  object=$out/$(basename "$source").o
  "${cxx[@]}" -c "$source" -o "$object"
  objects+=("$object")
  echo "compiled $source"
done
((${#objects[@]})) || die "no src/platform/windows/win32_*.cpp found"

# ---- 2. icon and resources ---------------------------------------------------

cmake --build "$build_dir" --target formula-clip-icons >/dev/null
icon=$build_dir/packaging/icons/formula-clip.ico
sizes=$(identify -format '%w %h\n' "$icon" | sort -n | awk '{ printf "%s%s", (NR > 1 ? " " : ""), ($1 == $2 ? $1 : $1 "x" $2) }')
[[ $sizes == "16 24 32 48 64 256" ]] ||
  die "$icon holds the sizes [$sizes], not [16 24 32 48 64 256]"
echo "decoded $icon: $sizes pixels"

# The version the build gives the resource script (cmake/Packaging.cmake).
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
IFS=. read -r major minor patch _ <<<"$version"
[[ $major =~ ^[0-9]+$ && $minor =~ ^[0-9]+$ ]] || die "no project version in $build_dir/CMakeCache.txt"
patch=${patch:-0}
x86_64-w64-mingw32-windres -I "$(dirname "$icon")" -O coff -o "$out/formula-clip.res.o" \
  -DFORMULACLIP_VERSION="$major.$minor.$patch" -DFORMULACLIP_VERSION_MAJOR="$major" \
  -DFORMULACLIP_VERSION_MINOR="$minor" -DFORMULACLIP_VERSION_PATCH="$patch" \
  packaging/windows/formula-clip.rc
echo "compiled packaging/windows/formula-clip.rc"

# ---- 3. under Wine -----------------------------------------------------------

"${cxx[@]}" -municode -static -I src/platform/windows -DFORMULACLIP_VERSION="$major.$minor.$patch" \
  tests/platform/windows/win32_test.cpp "${objects[@]}" "$out/formula-clip.res.o" \
  -o "$out/win32_test.exe" -luser32 -ladvapi32 -lshell32 -lgdi32 -lversion
echo "built tests/platform/windows/win32_test.cpp"

# Debian's wine64 package alone puts its loader and server under
# /usr/lib/wine; the wine package adds the commands on PATH.
first_program() {
  local candidate
  for candidate in "$@"; do
    if command -v "$candidate" >/dev/null 2>&1; then
      command -v "$candidate"
      return
    fi
  done
}
wine=$(first_program wine64 /usr/lib/wine/wine64 wine)
wineserver=$(first_program wineserver /usr/lib/wine/wineserver64 /usr/lib/wine/wineserver)
if [[ -z $wine || -z $wineserver ]]; then
  echo "check-windows-sources: NOTE: Wine not found, so win32_test.exe was built but not run" \
    "(scripts/install-deps.sh installs wine64)" >&2
  exit 0
fi
command -v xvfb-run >/dev/null || die "xvfb-run is missing; scripts/install-deps.sh installs it"

# A prefix of our own, so nothing of the user's Wine set-up is read or
# changed; HOME too, where Wine would otherwise add folders for menu entries.
mkdir "$out/home"
export WINEPREFIX=$out/prefix HOME=$out/home WINEDEBUG=-all
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_CACHE_HOME
# No menu entries, and no offer to install Mono or Gecko.
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=;mshtml="
export wine wineserver out

# Run by xvfb-run, a POSIX shell script that passes no shell functions on.
cat >"$out/wine-session.sh" <<'SESSION'
status=0
if ! timeout 90 "$wine" wineboot --init >"$out/wineboot.log" 2>&1; then
  cat "$out/wineboot.log" >&2
  echo "check-windows-sources: wineboot --init failed or took over 90 s" >&2
  status=1
else
  # Windows inside one virtual desktop window: with no window manager on the
  # X server, Wine's X11 driver waits 2 s for every window that it hides.
  "$wine" reg add 'HKCU\Software\Wine\Explorer' /v Desktop /d Default /f >/dev/null 2>&1 &&
    "$wine" reg add 'HKCU\Software\Wine\Explorer\Desktops' /v Default /d 1024x768 /f >/dev/null 2>&1 ||
    echo "check-windows-sources: NOTE: no virtual desktop; windows close slowly" >&2
  timeout 120 "$wine" "$out/win32_test.exe" || status=$?
  [ "$status" -ne 124 ] || echo "check-windows-sources: win32_test.exe took over 120 s" >&2
fi
# The server outlives its last program for a few seconds; the X server must
# not go away under it.
"$wineserver" -k >/dev/null 2>&1
"$wineserver" -w >/dev/null 2>&1
exit "$status"
SESSION

started=$SECONDS
status=0
xvfb-run -a -s "-screen 0 1280x800x24 -nolisten tcp" sh "$out/wine-session.sh" || status=$?
echo "ran win32_test.exe under $("$wine" --version 2>/dev/null || echo Wine) in $((SECONDS - started)) s"
((status == 0)) || die "win32_test.exe under Wine: exit code $status (the number of failed checks)"
