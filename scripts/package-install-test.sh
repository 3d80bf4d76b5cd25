#!/usr/bin/env bash
# Installs the Debian package the way a user does, into a fresh minimal
# Debian 12 system made from Debian's own packages, starts it there from its
# desktop entry, and removes it again:
#
#   1. a base system (mmdebstrap, variant minbase) is unpacked into a
#      throwaway folder and entered with chroot in a private mount namespace;
#   2. `apt-get install --no-install-recommends ./formula-clip_*.deb` brings in
#      its dependencies from Debian's mirror: only what the package's Depends
#      name, nothing of this machine's;
#   3. the program, started from the installed desktop entry as an ordinary
#      user, must show its window on a private X server of this machine
#      (only the server's socket is shared with the chroot), report no missing
#      module or resource, and load only files of the chroot's packages;
#   4. `apt-get purge --autoremove` must leave the system as it was before the
#      install: the same packages, the same files.
#
#   scripts/package-install-test.sh PACKAGE.deb
#
# Root only. The base system is made once and kept, with the package lists
# and the packages apt downloads, in FORMULACLIP_SYSTEM_CACHE (default
# /var/cache/formula-clip); delete the folder to start over. A base older
# than a month is made anew.
set -euo pipefail
cd "$(dirname "$0")/.."

die() { echo "package-install-test: $*" >&2; exit 1; }
source scripts/lib/package-checks.sh

[[ $# -eq 1 && -f $1 ]] || die "usage: $0 PACKAGE.deb"
deb=$(realpath "$1")
[[ $(id -u) -eq 0 ]] || die "must run as root (chroot, mounts)"
for tool in mmdebstrap unshare chroot flock Xvfb xdotool xprop; do
  command -v "$tool" >/dev/null || die "$tool is missing; scripts/install-deps.sh installs it"
done

cache=${FORMULACLIP_SYSTEM_CACHE:-/var/cache/formula-clip}
base=$cache/bookworm-minbase.tar
archives=$cache/archives
lists=$cache/lists

# Everything below runs in a mount namespace of its own: the chroot's mounts
# vanish with it, also when the script is killed.
if [[ ${_FORMULACLIP_IN_NAMESPACE:-} != 1 ]]; then
  exec env _FORMULACLIP_IN_NAMESPACE=1 unshare --mount --propagation private -- "$0" "$@"
fi

started=$(date +%s)
mkdir -p "$cache" "$archives/partial" "$lists/partial"
# One run at a time per machine: they share the cache.
exec 9>"$cache/lock"
flock -w 1800 9 || die "another run holds $cache/lock"

# ---- the base system ---------------------------------------------------------

if [[ -f $base ]] && [[ -z $(find "$base" -mtime +30) ]]; then
  echo "== base system: $base (cached)"
else
  echo "== base system: making $base with mmdebstrap"
  # The mirror and suites of this machine's apt sources, which reach Debian.
  sources=()
  for file in /etc/apt/sources.list.d/*.sources /etc/apt/sources.list; do
    [[ -f $file ]] && grep -q 'deb\.debian\.org\|/debian' "$file" && sources+=("$file")
  done
  ((${#sources[@]})) || sources=(http://deb.debian.org/debian)
  rm -f "$base.new"
  mmdebstrap --mode=root --variant=minbase --format=tar --quiet bookworm "$base.new" "${sources[@]}"
  mv "$base.new" "$base"
fi

work=$(mktemp -d /var/tmp/formula-clip-system.XXXXXX)
root=$work/root
app_pid=
xvfb_pid=
cleanup() {
  stop_process "$app_pid"
  stop_process "$xvfb_pid"
  # The mounts go with the namespace; unmount them first all the same, so
  # that removing the folder cannot reach through them.
  local target
  for target in "$root/tmp/.X11-unix" "$root/var/lib/apt/lists" "$root/var/cache/apt/archives" \
                "$root/dev" "$root/proc"; do
    mountpoint -q "$target" 2>/dev/null && umount -R "$target"
  done
  # A mount left inside would let rm reach this machine's /dev or the cache.
  if awk -v root="$root/" 'index($5, root) == 1 {found = 1} END {exit !found}' /proc/self/mountinfo; then
    echo "package-install-test: $root still has mounts; left in place" >&2
  else
    rm -rf "$work"
  fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$root"
tar -xf "$base" -C "$root"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
# apt's downloads and package lists outlive the chroot: a second run
# downloads only what changed on the mirror.
mount --bind "$archives" "$root/var/cache/apt/archives"
mount --bind "$lists" "$root/var/lib/apt/lists"
cp /etc/resolv.conf "$root/etc/resolv.conf"
# The system is thrown away afterwards: dpkg need not sync every file it writes.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/throwaway-system-unsafe-io"
in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 DEBIAN_FRONTEND=noninteractive "$@"; }


# What a package may change besides its own files: apt's and dpkg's records,
# logs, caches, and this test's scratch folders.
system_files() {
  (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./sys -o -path ./run -o -path ./tmp \
      -o -path ./var/lib/apt -o -path ./var/lib/dpkg -o -path ./var/cache -o -path ./var/log \) -prune \
      -o -printf '%p %y %m\n') | sort
}
in_root dpkg-query -W -f='${Package}\n' | sort >"$work/packages.before"
system_files >"$work/files.before"

# ---- install -----------------------------------------------------------------

cp "$deb" "$root/tmp/"
package_file=/tmp/$(basename "$deb")
echo "== apt-get install $package_file"
install_started=$(date +%s)
# mmdebstrap leaves the base without package lists; those kept from the last
# run are brought up to date.
in_root apt-get update -qq
check_installs() {
  in_root apt-get install -y -q --no-install-recommends "$package_file" >"$work/install.log" 2>&1 ||
    { tail -n 30 "$work/install.log"; return 1; }
}
check "apt-get installs the package and its dependencies from Debian" check_installs
echo "   ($(($(date +%s) - install_started)) s, $(comm -13 "$work/packages.before" \
  <(in_root dpkg-query -W -f='${Package}\n' | sort) | wc -l) packages)"

desktop_file=$root/usr/share/applications/formula-clip.desktop
check_installed_files() {
  local ok=0 path
  for path in /usr/bin/formula-clip /usr/share/applications/formula-clip.desktop \
              /usr/share/doc/formula-clip/copyright /usr/share/metainfo/formula-clip.metainfo.xml; do
    [[ -e $root$path ]] || { echo "  $path is not installed"; ok=1; }
  done
  [[ $(in_root dpkg-query -W -f='${db:Status-Abbrev}' formula-clip 2>/dev/null) == ii* ]] ||
    { echo "  dpkg does not list formula-clip as installed"; ok=1; }
  return $ok
}
check "the package is installed with its desktop entry and copyright file" check_installed_files

# ---- start it from its desktop entry -------------------------------------------

if [[ -f $desktop_file ]]; then
  echo "== starting the installed program from its desktop entry"
  start_xvfb
  # The chroot sees the server through its socket alone.
  mkdir -p "$root/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$root/tmp/.X11-unix"

  # An ordinary user with nothing but a home and a runtime folder.
  user=65534
  install -d -o "$user" -g "$user" -m 0700 "$root/tmp/home" "$root/tmp/runtime"
  read_exec_words
  chroot --userspec="$user:$user" "$root" env -i \
    PATH=/usr/local/bin:/usr/bin:/bin HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/runtime \
    DBUS_SESSION_BUS_ADDRESS=unix:path=/tmp/no-session-bus DISPLAY="$display" LANG=C.UTF-8 \
    sh -c 'cd /tmp/home && exec "$@"' sh "${exec_words[@]}" >"$work/stdout" 2>"$work/stderr" &
  app_pid=$!

  wait_for_window
  check_window() {
    [[ -n $window ]] || { echo "  no window 'Formula Clip' within 30 s"; cat "$work/stderr"; return 1; }
    window_matches_entry
  }
  check "window 'Formula Clip' of the installed program appears" check_window

  # The typesetter loads on its worker thread a moment after the first frame.
  sleep 3
  check_running() { kill -0 "$app_pid" 2>/dev/null || { echo "  it exited: $(cat "$work/stderr")"; return 1; }; }
  check "the program keeps running" check_running

  check_nothing_missing() {
    if grep -E -i \
      -e 'is not a type|is not installed|module "[^"]*".*not|plugin cannot be loaded|unavailable' \
      -e 'cannot open|could not open|failed to load|no such file|not found|cannot find' \
      -e 'could not (find|load) the qt platform plugin|qqmlapplicationengine failed|qrc:/' \
      "$work/stderr"; then
      echo "  ^ in the program's error output"
      return 1
    fi
  }
  check "no missing module, plugin or resource reported" check_nothing_missing

  # The kernel names a chroot's mapped files by their path on this machine: each
  # must lie inside the chroot and belong to one of its packages (the
  # program's own, or one apt brought in for it), none come from this machine.
  check_loaded_files() {
    [[ -r /proc/$app_pid/maps ]] || { echo "  the program is not running"; return 1; }
    local ok=0 path inside count=0
    cat "$root"/var/lib/dpkg/info/*.list | sort -u >"$work/owned"
    while read -r path; do
      [[ $path == /memfd:* ]] && continue
      [[ $path == "$root"/* ]] || { echo "  $path is loaded from outside the chroot"; ok=1; continue; }
      inside=${path#"$root"}
      count=$((count + 1))
      # Generated at run time, owned by no package: the locale archive, font caches.
      case $inside in /usr/lib/locale/* | /var/cache/fontconfig/* | /tmp/*) continue ;; esac
      # Merged /usr: a library mapped under /usr/lib may be listed under /lib.
      grep -qxF -e "$inside" -e "${inside#/usr}" "$work/owned" ||
        { echo "  $inside belongs to no package of the system"; ok=1; }
    done < <(awk '$6 ~ /^\// {print $6}' "/proc/$app_pid/maps" | sed 's/ (deleted)$//' | sort -u)
    echo "   ($count files loaded, all from the chroot)"
    return $ok
  }
  check "every file it loads comes from the chroot's packages" check_loaded_files

  stop_process "$app_pid"
  app_pid=
  umount "$root/tmp/.X11-unix"
fi

# ---- remove it -----------------------------------------------------------------

echo "== apt-get purge --autoremove formula-clip"
check_purges() {
  in_root apt-get purge -y -q --autoremove formula-clip >"$work/purge.log" 2>&1 ||
    { tail -n 30 "$work/purge.log"; return 1; }
}
check "apt-get purges the package and the dependencies it brought" check_purges

check_nothing_left() {
  local ok=0
  in_root dpkg-query -W -f='${Package}\n' | sort >"$work/packages.after"
  if ! diff "$work/packages.before" "$work/packages.after" >"$work/packages.diff"; then
    sed 's/^/  /' "$work/packages.diff"
    echo "  ^ packages differ from the system before the install"
    ok=1
  fi
  system_files >"$work/files.after"
  if ! diff "$work/files.before" "$work/files.after" >"$work/files.diff"; then
    head -n 40 "$work/files.diff" | sed 's/^/  /'
    echo "  ^ files differ from the system before the install"
    ok=1
  fi
  if (cd "$root" && find . -xdev \( -path ./proc -o -path ./dev -o -path ./tmp -o -path ./var/cache/apt/archives \) -prune \
        -o -iname '*formula-clip*' -print) | grep .; then
    echo "  ^ left behind"
    ok=1
  fi
  return $ok
}
check "nothing of the package is left: same packages, same files as before" check_nothing_left

echo "package-install-test: $passed passed, $failed failed, $(($(date +%s) - started)) s"
((failed == 0))
