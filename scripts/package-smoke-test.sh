#!/usr/bin/env bash
# Makes the Debian package from a configured build tree and checks it the way
# a user meets it: its control fields and file list, its desktop entry and
# AppStream data, then the packaged program itself, started through its
# desktop entry in a private X server. Its window must appear with the class
# that the entry names, it must find every resource it is built with, and
# every file it loads from the system must belong to a package that it depends
# on, directly or through those packages' own dependencies. lintian must
# find no error in it, and its copyright file must name every npm package
# that the typesetter's bundle was made from.
#
#   scripts/package-smoke-test.sh [BUILD_DIR]        # default: build/ci
#
# Nothing is installed on the machine: the package is unpacked into a
# throwaway folder, so the test can run any number of times, as root or not.
# The package itself is left in BUILD_DIR/package/.
#
# Then, as root, when the cached base system of scripts/package-install-test.sh
# is there (or FORMULACLIP_INSTALL_TEST=1 asks for it to be made), the package
# is also installed into a fresh Debian 12 system, started and removed there.
# FORMULACLIP_INSTALL_TEST=0 skips that.
set -euo pipefail
cd "$(dirname "$0")/.."
source_dir=$PWD

die() { echo "package-smoke-test: $*" >&2; exit 1; }
source scripts/lib/package-checks.sh

build_dir=${1:-build/ci}
[[ -f $build_dir/CMakeCache.txt ]] || die "$build_dir is not a configured build tree (run cmake --preset ci first)"
build_dir=$(cd "$build_dir" && pwd)
[[ -f $build_dir/CPackConfig.cmake ]] ||
  die "$build_dir has no CPack configuration: the top-level CMakeLists.txt must include(cmake/Packaging.cmake)"

for tool in cmake cpack dpkg dpkg-deb dpkg-query Xvfb xdotool xprop convert readelf strings timeout \
            desktop-file-validate appstreamcli lintian node; do
  command -v "$tool" >/dev/null || die "$tool is missing; scripts/install-deps.sh installs it"
done

work=$(mktemp -d)
app_pid=
xvfb_pid=

cleanup() {
  stop_process "$app_pid"
  stop_process "$xvfb_pid"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM


# ---- the package -----------------------------------------------------------

echo "== building the program and its icons in $build_dir"
cmake --build "$build_dir" --target formula-clip formula-clip-icons formula-clip-docs -j "${JOBS:-2}"

echo "== making the package"
package_dir=$build_dir/package
rm -f "$package_dir"/*.deb
(cd "$build_dir" && timeout 600 cpack -G DEB -B "$package_dir")
shopt -s nullglob
debs=("$package_dir"/*.deb)
shopt -u nullglob
((${#debs[@]} == 1)) || die "cpack made ${#debs[@]} packages in $package_dir, expected one"
deb=${debs[0]}
echo "package: $deb"

field() { dpkg-deb --field "$deb" "$1"; }
project_version=$(sed -n 's/^CMAKE_PROJECT_VERSION:[A-Z]*=//p' "$build_dir/CMakeCache.txt")

check_control_fields() {
  local ok=0
  [[ $(field Package) == formula-clip ]] || { echo "  Package is '$(field Package)'"; ok=1; }
  [[ $(field Version) == "$project_version" ]] ||
    { echo "  Version is '$(field Version)', the project's is '$project_version'"; ok=1; }
  [[ $(field Architecture) == "$(dpkg --print-architecture)" ]] ||
    { echo "  Architecture is '$(field Architecture)'"; ok=1; }
  [[ $(field Maintainer) =~ ^[^\<]+\ \<[^\>]+@[^\>]+\>$ ]] ||
    { echo "  Maintainer '$(field Maintainer)' is not 'Name <address>'"; ok=1; }
  [[ -n $(field Section) && -n $(field Description) ]] || { echo "  Section or Description is empty"; ok=1; }
  return $ok
}
check "control fields name, version, architecture, maintainer" check_control_fields

# One dependency a line: "name (op version)" alternatives joined by " | ".
relation_groups() { field "$1" | tr ',' '\n' | sed 's/^ *//; s/ *$//' | sed '/^$/d'; }

# Every dependency names a Debian runtime package that is installed here, in
# a version that satisfies it, so the package installs where the program was
# built and tested; no development package is pulled in.
check_depends_are_runtime_packages() {
  local ok=0 group alternative name op version installed satisfied
  [[ -n $(field Depends) ]] || { echo "  no Depends field"; return 1; }
  while read -r group; do
    satisfied=0
    while read -r alternative; do
      name=${alternative%% *}
      name=${name%%:*}
      if [[ $name == *-dev || $name == *-dev-tools || $name == *-dev-bin ]]; then
        echo "  $name is a development package"
        ok=1
      fi
      installed=$(dpkg-query -W -f='${db:Status-Abbrev} ${Version}' "$name" 2>/dev/null || true)
      [[ $installed == ii* ]] || continue
      if [[ $alternative =~ \(([<>=]+)\ *([^\)]+)\) ]]; then
        op=${BASH_REMATCH[1]}
        version=${BASH_REMATCH[2]}
        case $op in
          '>=') op=ge ;; '<=') op=le ;; '=') op=eq ;; '>>') op=gt ;; '<<') op=lt ;;
        esac
        dpkg --compare-versions "${installed#* }" "$op" "$version" || continue
      fi
      satisfied=1
    done <<<"${group//|/$'\n'}"
    ((satisfied)) || { echo "  no installed package satisfies '$group'"; ok=1; }
  done < <(relation_groups Depends)
  local relation
  for relation in Recommends Suggests; do
    if relation_groups "$relation" | grep -Eq -- '-dev(-tools|-bin)?( |$)'; then
      echo "  $relation names a development package: $(field "$relation")"
      ok=1
    fi
  done
  return $ok
}
check "dependencies are installed Debian runtime packages" check_depends_are_runtime_packages

dpkg-deb --contents "$deb" >"$work/contents"
# Paths without the leading "." and without folders.
awk '$1 !~ /^d/ {print substr($6, 2)}' "$work/contents" | sort >"$work/files"

expected_files() {
  echo /usr/bin/formula-clip
  echo /usr/share/applications/formula-clip.desktop
  echo /usr/share/metainfo/formula-clip.metainfo.xml
  echo /usr/share/icons/hicolor/scalable/apps/formula-clip.svg
  echo /usr/share/doc/formula-clip/copyright
  echo /usr/share/doc/formula-clip/changelog.gz
  echo /usr/share/man/man1/formula-clip.1.gz
  local size
  for size in 16 24 32 48 64 128 256 512; do
    echo "/usr/share/icons/hicolor/${size}x${size}/apps/formula-clip.png"
  done
}

check_file_list() {
  local ok=0 path
  # A file, not a pipe: grep -q leaves a pipe at its first match, and under
  # pipefail the writer's SIGPIPE would turn that match into a miss.
  expected_files >"$work/expected"
  while read -r path; do
    grep -qxF -- "$path" "$work/files" || { echo "  missing: $path"; ok=1; }
  done <"$work/expected"
  while read -r path; do
    grep -qxF -- "$path" "$work/expected" && continue
    echo "  unexpected file: $path"
    ok=1
  done <"$work/files"
  if grep -E -e "$build_dir|$source_dir|/build/" "$work/contents"; then
    echo "  ^ paths of the build or source tree"
    ok=1
  fi
  if awk '$2 != "root/root"' "$work/contents" | grep .; then
    echo "  ^ files not owned by root"
    ok=1
  fi
  if awk '$1 !~ /^d/ && $1 != "-rw-r--r--" && $6 != "./usr/bin/formula-clip"' "$work/contents" | grep .; then
    echo "  ^ data files that are not 0644"
    ok=1
  fi
  grep -q -- '-rwxr-xr-x .* \./usr/bin/formula-clip$' "$work/contents" || { echo "  the program is not 0755"; ok=1; }
  return $ok
}
check "file list: program, desktop entry, metainfo, icons, notices, manual and nothing else" check_file_list

# lintian's errors fail; its warnings are printed. The package is not
# uploaded to Debian, so there is no ITP bug for it to close.
check_lintian() {
  local report
  report=$(lintian --tag-display-limit 0 --suppress-tags new-package-should-close-itp-bug "$deb" 2>&1 |
             grep -v 'running with root privileges') || true
  [[ -z $report ]] || sed 's/^/  /' <<<"$report"
  ! grep -q '^E: ' <<<"$report"
}
check "lintian finds no error" check_lintian

root=$work/root
dpkg-deb --extract "$deb" "$root"
program=$root/usr/bin/formula-clip

# Prints "WIDTHxHEIGHT COVERAGE" of a PNG picture, the coverage being its mean
# opacity: an icon tile covers most of its square, an empty picture nothing.
picture_facts() { convert "$1" -alpha extract -format '%wx%h %[fx:mean]' info: 2>&1; }

check_icons() {
  local ok=0 size facts
  for size in 16 24 32 48 64 128 256 512; do
    facts=$(picture_facts "$root/usr/share/icons/hicolor/${size}x${size}/apps/formula-clip.png") || true
    [[ $facts =~ ^${size}x${size}\ (0\.[5-9]|1) ]] ||
      { echo "  ${size}x${size} icon: size and coverage are '$facts'"; ok=1; }
  done
  # The scalable icon as Qt Svg draws it; ImageMagick needs a delegate for SVG.
  if "$build_dir/formula-clip-icon-renderer" "$root/usr/share/icons/hicolor/scalable/apps/formula-clip.svg" 64 \
       "$work/scalable.png"; then
    facts=$(picture_facts "$work/scalable.png") || true
    [[ $facts =~ ^64x64\ (0\.[5-9]|1) ]] || { echo "  the scalable icon at 64x64: '$facts'"; ok=1; }
  else
    echo "  the scalable icon does not draw"
    ok=1
  fi
  return $ok
}
check "icons have the sizes their folders name and are not blank" check_icons

check_program_has_no_build_tree() {
  local ok=0
  if readelf -d "$program" | grep -E 'RPATH|RUNPATH'; then
    echo "  ^ the program carries a library search path"
    ok=1
  fi
  if strings -n 8 "$program" | grep -F -e "$build_dir" -e "$source_dir" | head -n 5 | grep .; then
    echo "  ^ the program names the build or source tree"
    ok=1
  fi
  return $ok
}
check "program has no library search path and no build-tree path" check_program_has_no_build_tree

# ---- desktop integration ---------------------------------------------------

desktop_file=$root/usr/share/applications/formula-clip.desktop
metainfo=$root/usr/share/metainfo/formula-clip.metainfo.xml

check_desktop_entry() {
  local ok=0 exec_line command
  desktop-file-validate "$desktop_file" || ok=1
  exec_line=$(desktop_key Exec)
  command=${exec_line%% *}
  [[ $(PATH=$root/usr/bin command -v "$command") == "$program" ]] ||
    { echo "  Exec=$exec_line does not start the packaged program"; ok=1; }
  [[ $(PATH=$root/usr/bin command -v "$(desktop_key TryExec)") == "$program" ]] ||
    { echo "  TryExec does not name the packaged program"; ok=1; }
  [[ -f $root/usr/share/icons/hicolor/scalable/apps/$(desktop_key Icon).svg ]] ||
    { echo "  Icon=$(desktop_key Icon) is not in the package"; ok=1; }
  [[ -n $(desktop_key StartupWMClass) ]] || { echo "  no StartupWMClass"; ok=1; }
  return $ok
}
check "desktop entry is valid and names the packaged program and icon" check_desktop_entry

check_metainfo() {
  local ok=0 report
  # Only errors fail: the component id is the desktop id, not a reverse
  # domain name, which the validator merely warns about.
  report=$(appstreamcli validate --no-net "$metainfo" 2>&1) || true
  if grep -E '^E:' <<<"$report"; then ok=1; fi
  grep -q '<launchable type="desktop-id">formula-clip.desktop</launchable>' "$metainfo" ||
    { echo "  the metainfo does not launch formula-clip.desktop"; ok=1; }
  grep -q '<binary>formula-clip</binary>' "$metainfo" || { echo "  the metainfo does not provide the program"; ok=1; }
  return $ok
}
check "AppStream metainfo has no errors and points at the desktop entry" check_metainfo

# The copyright file against what esbuild recorded as the bundle's inputs:
# a stanza for every npm package bundled, and the licences AppStream states.
check_copyright() {
  local ok=0 copyright=$root/usr/share/doc/formula-clip/copyright metafile package licences
  metafile=$build_dir/src/tex/mathjax_bundle.meta.json
  [[ -f $metafile ]] || { echo "  no bundle metafile in $build_dir"; return 1; }
  head -n 1 "$copyright" | grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
    { echo "  the copyright file is not machine-readable (no Format line)"; ok=1; }
  while read -r package; do
    grep -qxF "Files: src/tex/js/node_modules/$package/*" "$copyright" ||
      { echo "  $package is in the bundle, but not in the copyright file"; ok=1; }
  done < <(node -e '
    const inputs = Object.keys(require(process.argv[1]).inputs);
    const names = new Set();
    for (const input of inputs) {
      const match = input.match(/.*node_modules\/((@[^/]+\/)?[^/]+)\//);
      if (match) names.add(match[1]);
    }
    console.log([...names].join("\n"));' "$metafile")
  grep -q '^Files: \*$' "$copyright" || { echo "  no stanza for the program's own files"; ok=1; }
  licences=$(grep -o '<project_license>[^<]*' "$metainfo" | sed 's/<project_license>//')
  for package in $(grep -o '^License: [^ ]*' "$copyright" | cut -d' ' -f2 | sort -u); do
    grep -qw -- "$package" <<<"$licences" || { echo "  $package is not in project_license '$licences'"; ok=1; }
  done
  return $ok
}
check "copyright file names every npm package in the bundle, and AppStream its licences" check_copyright

# ---- the packaged program, started as a desktop starts it ------------------

echo "== starting the packaged program in a private X server"
start_xvfb

mkdir -p "$work/home" "$work/runtime" "$work/cwd"
chmod 0700 "$work/runtime"
read_exec_words
# A clean environment: only what a desktop session hands a program, the
# package's folders first, and a session bus address that leads nowhere, so
# that no bus is started on the program's behalf and it falls back to X11.
(
  cd "$work/cwd"
  exec env -i \
    PATH="$root/usr/bin:/usr/bin:/bin" \
    HOME="$work/home" \
    XDG_RUNTIME_DIR="$work/runtime" \
    XDG_DATA_DIRS="$root/usr/share:/usr/share" \
    DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-session-bus" \
    DISPLAY="$display" \
    LANG=C.UTF-8 \
    QT_QPA_PLATFORM=xcb \
    "${exec_words[@]}"
) >"$work/stdout" 2>"$work/stderr" &
app_pid=$!

wait_for_window

check_window() {
  [[ -n $window ]] && return 0
  echo "  no window 'Formula Clip' within 30 s"
  kill -0 "$app_pid" 2>/dev/null || echo "  the program has exited"
  return 1
}
check "window 'Formula Clip' appears" check_window

check "window class matches the desktop entry's StartupWMClass" window_matches_entry

# Messages that the QML engine, the style or the platform plugins write when
# something the program needs is missing. The typesetter's script finishes
# loading on its worker thread a moment after the first frame; the program
# is given that moment before it is read.
sleep 3
check_alive() { kill -0 "$app_pid" 2>/dev/null || { echo "  the program exited: $(cat "$work/stderr")"; return 1; }; }
check "program keeps running after its first frame" check_alive

# Set once the first frame is up, from the packaged icon theme folders.
check_window_icon() {
  [[ -n $window ]] || { echo "  no window"; return 1; }
  local icons
  icons=$(DISPLAY=$display xprop -id "$window" _NET_WM_ICON 2>/dev/null | grep -o 'Icon ([0-9]* x [0-9]*)' | tr '\n' ' ') || true
  [[ $icons == *"Icon (32 x 32)"* && $icons == *"Icon (64 x 64)"* ]] ||
    { echo "  _NET_WM_ICON holds: '${icons:-nothing}'"; return 1; }
}
check "window carries the packaged icon (for window managers that do not read the desktop entry)" check_window_icon

check_resources_found() {
  if grep -E -i \
    -e 'is not a type|is not installed|module "[^"]*".*not|plugin cannot be loaded|unavailable' \
    -e 'cannot open|could not open|failed to load|no such file|not found|cannot find' \
    -e 'could not (find|load) the qt platform plugin|qqmlapplicationengine failed' \
    -e 'qrc:/' \
    "$work/stderr"; then
    echo "  ^ in the program's error output"
    return 1
  fi
}
check "no missing module, plugin or resource reported" check_resources_found

# Everything the program has mapped: its libraries, Qt's plugins and QML
# modules, fonts. Each system file must belong to a package that the
# package's dependencies bring in; none may come from the build or source tree.
check_loaded_files() {
  [[ -r /proc/$app_pid/maps ]] || { echo "  the program is not running"; return 1; }
  awk '$6 ~ /^\// {print $6}' "/proc/$app_pid/maps" | sort -u >"$work/mapped"
  local ok=0 path owners candidate
  if grep -F -e "$build_dir" -e "$source_dir" "$work/mapped"; then
    echo "  ^ loaded from the build or source tree"
    ok=1
  fi

  # The dependency closure of the package among the installed packages,
  # through every alternative and virtual package: from what it depends on,
  # what it recommends (apt installs that by default; Qt opens some optional
  # libraries by name), and the essential set, which every package may rely on
  # without naming it.
  dpkg-query -W -f='${db:Status-Abbrev}\t${Package}\t${Essential}\t${Depends}, ${Pre-Depends}\t${Provides}\n' |
    awk -F'\t' -v roots="$(field Depends), $(field Pre-Depends), $(field Recommends)" '
      function names(list,   parts, n, i, name, out) {
        gsub(/\([^)]*\)/, "", list); gsub(/\|/, ",", list)
        n = split(list, parts, ",")
        for (i = 1; i <= n; i++) {
          name = parts[i]; gsub(/[ \t]/, "", name); sub(/:.*/, "", name)
          if (name != "") out = out " " name
        }
        return out
      }
      $1 ~ /^ii/ {
        installed[$2] = 1; depends[$2] = $4
        if ($3 == "yes") roots = roots ", " $2
        n = split(names($5), provided, " ")
        for (i = 1; i <= n; i++) providers[provided[i]] = providers[provided[i]] " " $2
      }
      END {
        n = split(names(roots), queue, " "); head = 1
        while (head <= n) {
          name = queue[head++]
          if (name in seen) continue
          seen[name] = 1
          if (name in installed) {
            m = split(names(depends[name]), next_names, " ")
            for (i = 1; i <= m; i++) queue[++n] = next_names[i]
          }
          if (name in providers) {
            m = split(providers[name], next_names, " ")
            for (i = 1; i <= m; i++) queue[++n] = next_names[i]
          }
        }
        for (name in seen) if (name in installed) print name
      }' | sort >"$work/closure"

  while read -r path; do
    path=${path% (deleted)}
    [[ $path == "$root"/* ]] && continue
    owners=
    # With merged /usr a library may be mapped under /usr/lib and owned under /lib.
    for candidate in "$path" "${path#/usr}" "/usr$path"; do
      owners=$(dpkg-query -S -- "$candidate" 2>/dev/null | sed -n "s|: $candidate\$||p" | head -n 1) && [[ -n $owners ]] && break
    done
    # Caches and generated files (fontconfig caches, the locale archive) belong to no package.
    [[ -n $owners ]] || continue
    local owner covered=0
    for owner in ${owners//,/ }; do
      grep -qxF -- "${owner%%:*}" "$work/closure" && covered=1
    done
    ((covered)) || { echo "  $path ($owners) is loaded, but neither a dependency nor a recommendation brings it in"; ok=1; }
  done <"$work/mapped"
  return $ok
}
check "every loaded file comes from a dependency or recommendation, none from the build tree" check_loaded_files

stop_process "$app_pid"
app_pid=

# ---- installed on a fresh system -----------------------------------------------

install_test=${FORMULACLIP_INSTALL_TEST:-auto}
if [[ $install_test == auto ]]; then
  install_test=0
  [[ $(id -u) -eq 0 && -f ${FORMULACLIP_SYSTEM_CACHE:-/var/cache/formula-clip}/bookworm-minbase.tar ]] &&
    install_test=1
  ((install_test)) || echo "skipped installing on a fresh Debian 12 system: no cached base system" \
    "(FORMULACLIP_INSTALL_TEST=1 scripts/package-smoke-test.sh as root makes it)"
fi
if ((install_test)); then
  check "installed, started and removed on a fresh Debian 12 system" scripts/package-install-test.sh "$deb"
fi

echo "package-smoke-test: $passed passed, $failed failed"
if ((failed)); then
  echo "--- the program's error output"
  cat "$work/stderr"
  exit 1
fi
