#!/usr/bin/env bash
# The Windows parts of the program, checked on Linux so they cannot rot unseen:
#
#  1. every source of src/ that the Windows build compiles passes mingw-w64
#     (syntax only: there is no Windows Qt to link against), warnings as
#     errors, with Debian's Qt headers and the Windows SDK's min and max
#     macros; the moc output of the Windows classes too;
#  2. every src/platform/windows/win32_*.cpp (plain Win32, no Qt) compiles
#     to an object;
#  3. the Windows icon that the build in BUILD_DIR draws holds each of its
#     sizes, and the executable's resource script compiles with it;
#  4. tests/platform/windows/tst_win32.cpp, linked with those objects and
#     resources, runs under Wine, in a throwaway Wine prefix inside a private
#     X server (the code under test shows windows), with a stand-in clipping
#     tool registered for ms-screenclip:. Without Wine this step is skipped
#     with a notice; scripts/install-deps.sh installs it.
#
# The last line sums up:
#   windows: compiled N sources for Windows, Wine checks P passed, F failed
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

# ---- 1. every source the Windows build compiles -------------------------------
#
# The Linux build's compile commands give each source its definitions and the
# project's include folders. The Windows build compiles the same sources but
# for the ones chosen by system: src/platform/linux/ and *_linux.cpp are
# Linux's; src/platform/windows/ takes the command of the platform factory,
# and a *_windows.cpp the command of its *_linux.cpp twin.

commands=$build_dir/compile_commands.json
[[ -f $commands ]] || die "$commands is missing (configure $build_dir again: the top CMakeLists.txt asks for it)"
root=$PWD
qt=/usr/include/x86_64-linux-gnu/qt6

# Never /usr/include itself, whose glibc headers would stand in for
# mingw-w64's C library: nlohmann, zlib and libdeflate (headers alike on
# every system) are linked into a folder of their own.
sdk=$out/sdk
mkdir -p "$sdk"
ln -s /usr/include/nlohmann "$sdk/nlohmann"
ln -s /usr/include/zlib.h "$sdk/zlib.h"
ln -s /usr/include/zconf.h "$sdk/zconf.h"
ln -s /usr/include/libdeflate.h "$sdk/libdeflate.h"
# The Windows SDK's <windows.h> defines min and max as macros unless
# NOMINMAX is defined; mingw-w64's does not in C++. Here they are defined the
# SDK's way, so that code that would break under MSVC breaks here too. Which
# NOMINMAX counts: libstdc++ defines one itself in every standard header
# (MSVC's library does not), so it is not asked; Qt's qt_windows.h defines it
# before it includes <windows.h>, so after that header no macros come, as
# under MSVC. Our own code defines no NOMINMAX: it builds with the macros.
cat >"$sdk/windows.h" <<'HEADER'
#pragma GCC system_header
#include_next <windows.h>
#ifndef QT_WINDOWS_H
#ifndef max
#define max(a, b) (((a) > (b)) ? (a) : (b))
#endif
#ifndef min
#define min(a, b) (((a) < (b)) ? (a) : (b))
#endif
#endif
HEADER

# Definitions that only an ELF build has: the typesetter's bytecode is then
# placed by the assembler; on Windows it is a Qt resource.
linux_only_definitions=(-DFORMULACLIP_TEX_UNIT_IN_RODATA)

# "file<TAB>command" for each entry of the JSON, its escapes undone.
declare -A command_of
while IFS=$'\t' read -r file command; do
  command_of[$file]=$command
done < <(awk '
  /^  "command": / { c = $0; sub(/^  "command": "/, "", c); sub(/",$/, "", c) }
  /^  "file": /    { f = $0; sub(/^  "file": "/, "", f); sub(/",?$/, "", f); print f "\t" c }
' "$commands" | sed 's/\\\(["\\]\)/\1/g')
((${#command_of[@]})) || die "no compile commands in $commands"

# A response file for mingw-w64 from a Linux command: the definitions and
# the include folders of the project and of Qt, QCoro; nothing of the host.
response_file() { # SOURCE COMMAND RESPONSE
  local source=$1 response=$3 arg
  local -a args kept=(-std=c++20 -fsyntax-only -Werror -I "$sdk")
  eval "args=($2)"
  local i=0
  while ((i < ${#args[@]})); do
    arg=${args[i]}
    case $arg in
      -D*)
        [[ " ${linux_only_definitions[*]} " == *" $arg "* ]] || kept+=("$arg") ;;
      -W*) kept+=("$arg") ;;
      -I | -isystem)
        ((i += 1)); arg=${args[i]}
        local path=${arg/\/mkspecs\/linux-g++/\/mkspecs\/win32-g++}
        case $path in
          "$root"/* | "$qt" | "$qt"/* | /usr/include/qcoro6 | /usr/include/qcoro6/* | /usr/lib/x86_64-linux-gnu/qt6/mkspecs/*)
            kept+=("${args[i - 1]}" "$path") ;;
        esac ;;
      -I*)
        case ${arg#-I} in
          "$root"/* | "$qt" | "$qt"/* | /usr/include/qcoro6 | /usr/include/qcoro6/*) kept+=("$arg") ;;
        esac ;;
      -o) ((i += 1)) ;;
    esac
    ((i += 1))
  done
  kept+=("$source")
  # gcc reads a backslash as escaping the next character.
  printf '%s\n' "${kept[@]}" | sed 's/[\\"'\'' ]/\\&/g' >"$response"
}

mkdir -p "$out/windows-sources"
sources=()
while IFS= read -r source; do
  case $source in
    src/platform/linux/* | *_linux.cpp) continue ;;
    src/platform/windows/*) twin=src/platform/platform_factory.cpp ;;
    *_windows.cpp) twin=${source%_windows.cpp}_linux.cpp ;;
    *) twin=$source ;;
  esac
  [[ -n ${command_of[$root/$twin]:-} ]] ||
    die "$source: no compile command for $twin in $commands: how does the Windows build compile it?"
  response_file "$root/$source" "${command_of[$root/$twin]}" "$out/windows-sources/${#sources[@]}.rsp"
  sources+=("$source")
done < <(find src -name '*.cpp' | sort)

# The moc output of the Windows classes, with the platform factory's command.
moc=/usr/lib/qt6/libexec/moc
for header in $(grep -l 'Q_OBJECT\|Q_GADGET' src/platform/windows/*.h); do
  generated=$out/windows-sources/moc_$(basename "$header" .h).cpp
  "$moc" "$root/$header" -o "$generated"
  response_file "$generated" "${command_of[$root/src/platform/platform_factory.cpp]}" \
    "$out/windows-sources/${#sources[@]}.rsp"
  sources+=("moc of $header")
done

# Two at a time: each takes seconds, mostly in Qt's headers. The compiler of
# the POSIX thread model: Debian's default mingw-w64 one (the Win32 thread
# model of GCC 12) has no std::thread, which MSVC's library has.
failed_sources=0
ls "$out"/windows-sources/*.rsp | xargs -P 2 -n 1 sh -c \
  'x86_64-w64-mingw32-g++-posix @"$1" >"$1.log" 2>&1 || echo failed >"$1.failed"' _
for ((i = 0; i < ${#sources[@]}; i++)); do
  if [[ -f $out/windows-sources/$i.rsp.failed ]]; then
    cat "$out/windows-sources/$i.rsp.log" >&2
    echo "check-windows-sources: ${sources[i]} does not compile for Windows" >&2
    ((failed_sources += 1))
  fi
done
compiled=$((${#sources[@]} - failed_sources))
echo "compiled ${#sources[@]} sources of src/ for Windows (syntax only): $failed_sources failed"

# ---- 2. the Win32 objects -----------------------------------------------------

shopt -s nullglob
objects=()
for source in src/platform/windows/win32_*.cpp; do
  object=$out/$(basename "$source").o
  "${cxx[@]}" -I "$sdk" -I src -c "$source" -o "$object"
  objects+=("$object")
  echo "compiled $source"
done
((${#objects[@]})) || die "no src/platform/windows/win32_*.cpp found"

# ---- 3. icon and resources ---------------------------------------------------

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

# ---- 4. under Wine -----------------------------------------------------------

"${cxx[@]}" -municode -static -I src -I . -DFORMULACLIP_VERSION="$major.$minor.$patch" \
  tests/platform/windows/tst_win32.cpp "${objects[@]}" "$out/formula-clip.res.o" \
  -o "$out/tst_win32.exe" -luser32 -ladvapi32 -lshell32 -lgdi32 -lversion
echo "built tests/platform/windows/tst_win32.cpp"
# The stand-in clipping tool, under the name the in-front test looks for.
"${cxx[@]}" -municode -static -I . tests/platform/windows/screen_clipping_host.cpp \
  -o "$out/ScreenClippingHost.exe" -luser32
echo "built tests/platform/windows/screen_clipping_host.cpp as ScreenClippingHost.exe"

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
  echo "check-windows-sources: NOTE: Wine not found, so tst_win32.exe was built but not run" \
    "(scripts/install-deps.sh installs wine64)" >&2
  echo "windows: compiled $compiled sources for Windows, Wine checks 0 passed, 0 failed"
  exit $((failed_sources > 0))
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
  # Wine mirrors its clipboard into the X server's and takes it back from
  # there; Windows has no second clipboard behind its own, so the test's is
  # Wine's alone.
  "$wine" reg add 'HKCU\Software\Wine\X11 Driver' /v UseSystemClipboard /d N /f >/dev/null 2>&1 ||
    echo "check-windows-sources: NOTE: Wine's clipboard stays tied to the X server's" >&2
  # The stand-in opens ms-screenclip: for this prefix's user, as the
  # Snipping Tool's package does on Windows. Wine 8's HKEY_CLASSES_ROOT
  # shows only HKLM\Software\Classes, not the user's classes as Windows
  # does, so the scheme goes there as well.
  tool=$("$wine" winepath -w "$out/ScreenClippingHost.exe" 2>/dev/null)
  for key in 'HKCU\Software\Classes\ms-screenclip' 'HKLM\Software\Classes\ms-screenclip'; do
    "$wine" reg add "$key" /ve /d 'URL:ms-screenclip' /f >/dev/null 2>&1 &&
      "$wine" reg add "$key" /v 'URL Protocol' /d '' /f >/dev/null 2>&1 &&
      "$wine" reg add "$key\shell\open\command" /ve /d "\"$tool\" \"%1\"" /f >/dev/null 2>&1 ||
      echo "check-windows-sources: could not register ScreenClippingHost.exe for ms-screenclip: in $key" >&2
  done
  # Drivers read their settings as they start: the desktop that wineboot
  # started goes, and the test's own starts with the settings above.
  "$wineserver" -k >/dev/null 2>&1
  "$wineserver" -w >/dev/null 2>&1
  timeout 240 "$wine" "$out/tst_win32.exe" >"$out/tst_win32.log" || status=$?
  cat "$out/tst_win32.log"
  [ "$status" -ne 124 ] || echo "check-windows-sources: tst_win32.exe took over 240 s" >&2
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
echo "ran tst_win32.exe under $("$wine" --version 2>/dev/null || echo Wine) in $((SECONDS - started)) s"
# The program's last line: "checks: P passed, F failed".
read -r passed failed < <(sed -n 's/^checks: \([0-9]*\) passed, \([0-9]*\) failed.*/\1 \2/p' "$out/tst_win32.log" 2>/dev/null) ||
  true
if [[ -z ${passed:-} ]]; then
  echo "check-windows-sources: tst_win32.exe under Wine did not finish (exit code $status)" >&2
  passed=0 failed=1
elif ((status != 0 && failed == 0)); then
  echo "check-windows-sources: tst_win32.exe under Wine: exit code $status" >&2
  failed=1
fi
echo "windows: compiled $compiled sources for Windows, Wine checks $passed passed, $failed failed"
((failed_sources == 0 && failed == 0))
