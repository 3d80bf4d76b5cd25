# Shared by the package tests (sourced, not run): named checks, the processes
# they start, a private X server and the program's window. The script that
# sources this defines die() and sets `work` (its scratch folder) and, before
# the window checks, `desktop_file`, `display` and `app_pid`.

passed=0
failed=0
# check NAME COMMAND...: one named check; the command explains a failure itself.
check() {
  local name=$1
  shift
  if "$@"; then
    echo "ok      $name"
    passed=$((passed + 1))
  else
    echo "FAILED  $name"
    failed=$((failed + 1))
  fi
}

# Stops one process that the script started, by its id: politely, then for sure.
stop_process() {
  local pid=$1
  [[ -n $pid ]] || return 0
  kill -TERM "$pid" 2>/dev/null || true
  for _ in $(seq 50); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill -KILL "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
}

# A private X server; sets xvfb_pid and display. -displayfd picks a free
# display and tells its number once the server is ready.
start_xvfb() {
  Xvfb -displayfd 3 -screen 0 1280x800x24 -nolisten tcp -noreset 3>"$work/display" >"$work/xvfb.log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do
    [[ -s $work/display ]] && break
    kill -0 "$xvfb_pid" 2>/dev/null || die "Xvfb did not start: $(cat "$work/xvfb.log")"
    sleep 0.1
  done
  [[ -s $work/display ]] || die "Xvfb gave no display number within 10 s"
  display=:$(head -n 1 "$work/display")
}

desktop_key() { sed -n "/^\[Desktop Entry\]/,/^\[/s/^$1=//p" "$desktop_file" | head -n 1; }

# The program's command line from its desktop entry, in exec_words. Field
# codes (%f, %u, ...) would be dropped by a launcher; the entry has none.
read_exec_words() { read -r -a exec_words <<<"$(desktop_key Exec | sed 's/ *%[a-zA-Z]//g')"; }

# Up to 30 s for the window 'Formula Clip', and no longer than the program
# lives; sets window (empty when none came).
wait_for_window() {
  window=
  for _ in $(seq 150); do
    window=$(DISPLAY=$display xdotool search --onlyvisible --name '^Formula Clip$' 2>/dev/null | head -n 1) || true
    [[ -n $window ]] && break
    kill -0 "$app_pid" 2>/dev/null || break
    sleep 0.2
  done
}

# The window belongs to the program and carries the class that the desktop
# entry's StartupWMClass names (how a desktop matches the two).
window_matches_entry() {
  [[ -n $window ]] || { echo "  no window"; return 1; }
  local properties wanted class pid
  properties=$(DISPLAY=$display xprop -id "$window" WM_CLASS _NET_WM_PID)
  wanted=$(desktop_key StartupWMClass)
  class=$(sed -n 's/^WM_CLASS(STRING) = "[^"]*", "\([^"]*\)"$/\1/p' <<<"$properties")
  pid=$(sed -n 's/^_NET_WM_PID(CARDINAL) = //p' <<<"$properties")
  [[ $pid == "$app_pid" ]] || { echo "  the window belongs to process '$pid', not $app_pid"; return 1; }
  [[ $class == "$wanted" ]] || { echo "  WM_CLASS class is '$class', StartupWMClass is '$wanted'"; return 1; }
}
