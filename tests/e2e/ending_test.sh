#!/usr/bin/env bash
# The program ending while a copy is in flight, in the real program under Xvfb
# with the openbox window manager and a D-Bus session of its own. For each way
# to end it (the window manager's close, SIGTERM, SIGINT): start the
# launcher, type a share link of a folder holding one large sparse file and a
# destination folder of the test's own into the page, press the synchronise
# button, and end the program as soon as the copy's temporary file appears in
# the destination. Once the process has gone, it must have ended with code 0
# while the copy was still in flight (the final file absent), leaving no
# ".orvik-part-*" file and the destination's earlier file as it was.
# Usage: ending_test.sh <orvik_launcher> <artifact folder>
set -euo pipefail
program=$(realpath "$1")
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)

if [ -z "${ORVIK_ENDING_INNER:-}" ]; then
  for tool in xvfb-run dbus-run-session openbox xdotool xprop xclip import openssl node; do
    command -v "$tool" >/dev/null || { echo "ending: missing $tool" >&2; exit 1; }
  done
  mkdir -p "$artifacts"
  rm -f "$artifacts"/ending-*.png
  export ORVIK_ENDING_INNER=1 WEBKIT_DISABLE_DMABUF_RENDERER=1 NO_AT_BRIDGE=1
  exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- "$0" "$program" "$(realpath "$artifacts")"
fi

source "$here/../support/window_driver.sh"
work=$(mktemp -d)
pid= wm=
cleanup() {
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; fi
  if [ -n "$wm" ]; then kill "$wm" 2>/dev/null || true; wait "$wm" 2>/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT
mkdir -p "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR="$work/run" HOME="$work/home"
unset DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN

start_openbox "$work/openbox.log" ||
  { echo "ending: openbox did not start: $(cat "$work/openbox.log")" >&2; exit 1; }

# The shared folder: one sparse file large enough that its copy and digest
# take seconds. Its digest is the true one, so a copy that ran to its end
# would stand in the destination.
share="$work/share"
mkdir -p "$share"
truncate -s 3G "$share/huge.bin"
hash=$(openssl dgst -sha256 -r "$share/huge.bin" | cut -d' ' -f1)
link=$(node "$here/make_link.mjs" "$share" "$share/huge.bin" "$(stat -c %s "$share/huge.bin")" "$hash")

temporary_files() { find "$1" -maxdepth 1 -name '.orvik-part-*' -printf '%f\n'; }
has_temporary_file() { [ -n "$(temporary_files "$1")" ]; }
process_gone() { ! kill -0 "$pid" 2>/dev/null; }

end_program() {
  case $way in
    window)
      # openbox's own close (Alt+F4): WM_DELETE_WINDOW to the window.
      xdotool windowactivate --sync "$(window_id)"
      xdotool key alt+F4
      ;;
    SIGTERM) kill -TERM "$pid" ;;
    SIGINT) kill -INT "$pid" ;;
  esac
}

failures=()
way=
fail_case() { failures+=("$way: $*"); }
run_case() {
  local dest="$work/dest-$way" rc=0 wid
  mkdir -p "$dest"
  printf 'earlier\n' >"$dest/keep.txt"
  # A job started by a script ignores SIGINT unless told otherwise.
  env --default-signal=INT "$program" >"$work/$way.out" 2>&1 &
  pid=$!
  wait_until 30 window_shown || { fail_case "no window"; return; }
  wait_until 20 page_is_live || { fail_case "the page never found its bridge"; return; }

  # Into the page: the link and the destination, then the synchronise button
  # (the fields after the share card's path field, in tab order).
  wid=$(window_id)
  xdotool mousemove --window "$wid" 300 213 click 1
  xdotool key Tab Tab
  xdotool type --delay 2 "$link"
  xdotool key Tab
  xdotool type --delay 2 "$dest"
  xdotool key Tab Return

  wait_until 30 has_temporary_file "$dest" || { fail_case "no temporary copy appeared in $dest"; return; }
  end_program "$way"
  wait_until 30 process_gone || { fail_case "the program did not end"; return; }
  wait "$pid" || rc=$?
  pid=
  [ "$rc" -eq 0 ] || fail_case "the program ended with code $rc"
  [ -z "$(temporary_files "$dest")" ] || fail_case "left behind: $(temporary_files "$dest" | tr '\n' ' ')"
  [ ! -e "$dest/huge.bin" ] || fail_case "the copy ran to its end before the program ended"
  [ "$(cat "$dest/keep.txt")" = earlier ] || fail_case "the destination's earlier file changed"
  rm -rf "$dest"
}

for way in window SIGTERM SIGINT; do
  failed_before=${#failures[@]}
  run_case
  if [ ${#failures[@]} -gt "$failed_before" ]; then
    import -window root "$artifacts/ending-$way.png" 2>/dev/null || true
    echo "--- program output ($way):" >&2
    cat "$work/$way.out" >&2 || true
  fi
  # A case that failed half-way leaves its program running: the next start
  # would only hand over to it.
  if [ -n "$pid" ]; then kill -KILL "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; pid=; fi
  echo "ending: $way: done"
done

if [ ${#failures[@]} -gt 0 ]; then
  printf 'ending: FAIL: %s\n' "${failures[@]}" >&2
  exit 1
fi
echo "ending: PASS"
