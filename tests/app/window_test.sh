#!/usr/bin/env bash
# The real window under Xvfb and the openbox window manager, with or without a
# D-Bus session (the caller runs this script under xvfb-run, and under
# dbus-run-session or not). Checks: one window titled "Orvik P2P Game
# Launcher" with a 1000x700 content area and the WM_CLASS that the desktop
# entry's StartupWMClass names; the page paints. Then, with the window
# minimised by the window manager and another window holding the focus: later
# starts without a share link in first place (none, "not-a-link <link>",
# "-- <link>") exit 0 and leave it minimised; a later start with a share link
# and a startup id exits 0 quickly, opens no second window, and the window is
# restored, active and holding the input focus, presented with that startup
# id; once more with the window open behind the other one. Saves a screenshot. Usage: window_test.sh <launcher> <artifact folder>
set -euo pipefail
launcher=$1
artifacts=$2
here=$(cd "$(dirname "$0")" && pwd)
entry=$here/../../packaging/orvik-launcher.desktop
source "$here/../support/window_driver.sh"  # title, wait_until, start_openbox
work=$(mktemp -d)
mkdir -p "$artifacts" "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home
export WEBKIT_DISABLE_DMABUF_RENDERER=1   # Xvfb has no GPU buffers to share
export NO_AT_BRIDGE=1                     # no accessibility bus in tests
unset DESKTOP_STARTUP_ID XDG_ACTIVATION_TOKEN
pid= wm= other=
cleanup() {
  for p in $pid $other $wm; do kill "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- launcher output:"; cat "$work/launcher.log" 2>/dev/null; exit 1; }

command -v openbox >/dev/null || fail "openbox is missing (scripts/packages/gui.txt)"
windows() { xdotool search --name "^${title}\$" 2>/dev/null || true; }
map_state() { xwininfo -id "$1" | awk '/Map State:/ {print $3}'; }
wm_state() { xprop -id "$1" WM_STATE | awk '/window state:/ {print $3}'; }
hidden() { xprop -id "$1" _NET_WM_STATE | grep -q _NET_WM_STATE_HIDDEN; }
active_window() { printf '%d' "$(xprop -root _NET_ACTIVE_WINDOW | awk '{print $NF}')"; }
start_openbox "$work/openbox.log" ||
  fail "openbox did not start: $(cat "$work/openbox.log")"

"$launcher" >"$work/launcher.log" 2>&1 &
pid=$!
for _ in $(seq 1 300); do
  [ -n "$(windows)" ] && break
  kill -0 "$pid" 2>/dev/null || fail "launcher ended early"
  sleep 0.1
done
ids=$(windows)
[ "$(echo "$ids" | grep -c .)" -eq 1 ] || fail "expected one window, found: '$ids'"
win=$ids
geometry=$(xwininfo -id "$win")
echo "$geometry" | grep -q "Width: 1000" || fail "width: $geometry"
echo "$geometry" | grep -q "Height: 700" || fail "height: $geometry"
[ "$(map_state "$win")" = IsViewable ] || fail "window not shown"

# Desktops tie the window to the desktop entry through StartupWMClass.
wm_class=$(sed -n "s/^StartupWMClass=//p" "$entry")
[ -n "$wm_class" ] || fail "the desktop entry has no StartupWMClass"
xprop -id "$win" WM_CLASS | grep -q "\"$wm_class\"" ||
  fail "WM_CLASS $(xprop -id "$win" WM_CLASS) does not name $wm_class"

# The compiled-in page has painted once its dark background and the share
# button's colour show (the window starts with GTK's light background).
origin=$(echo "$geometry" | awk '/Absolute upper-left X:/ {x=$4} /Absolute upper-left Y:/ {y=$4} END {print x, y}')
read -r left top <<<"$origin"
brightness() {  # x y inside the window -> r+g+b of that pixel on the screen
  import -window root -crop "1x1+$((left + $1))+$((top + $2))" -depth 8 txt:- 2>/dev/null |
    sed -nE 's/^0,0: *\(([0-9]+),([0-9]+),([0-9]+).*/\1 \2 \3/p' | awk '{print $1+$2+$3}'
}
painted=
for _ in $(seq 1 100); do
  bg=$(brightness 10 690); button=$(brightness 300 275)
  if [ -n "$bg" ] && [ -n "$button" ] && [ "$bg" -lt 150 ] && [ "$button" -gt 150 ]; then
    painted=1; break
  fi
  sleep 0.2
done
import -window root "$artifacts/window.png" || fail "screenshot"
[ -n "$painted" ] || fail "the page never painted (background $bg, button $button)"

second_start() {  # [VAR=value...] -- args...; must end with 0 within a few seconds
  local env_args=() started rc=0
  while [ "$1" != -- ]; do env_args+=("$1"); shift; done
  shift
  started=$(date +%s%N)
  env "${env_args[@]}" timeout 10 "$launcher" "$@" >>"$work/second.log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "second start $* exited $rc: $(cat "$work/second.log")"
  echo $(( ($(date +%s%N) - started) / 1000000 ))
}

# Another window takes the focus, and the window manager minimises ours.
xmessage -name orvik-test-other "another program" >/dev/null 2>&1 &
other=$!
wait_until 10 sh -c 'xdotool search --classname "^orvik-test-other$" >/dev/null' ||
  fail "the other window did not appear"
other_win=$(xdotool search --classname '^orvik-test-other$' | head -1)
xdotool windowactivate --sync "$other_win"
xdotool windowminimize --sync "$win"
wait_until 5 test "$(wm_state "$win")" = Iconic || fail "the window manager did not minimise the window"
hidden "$win" || fail "minimised window lacks _NET_WM_STATE_HIDDEN"
[ "$(active_window)" != "$win" ] || fail "the minimised window is still the active one"

still_minimised() {  # what
  sleep 1
  [ "$(windows | grep -c .)" -eq 1 ] || fail "second window after $1"
  [ "$(wm_state "$win")" = Iconic ] || fail "$1 restored the window"
  [ "$(active_window)" != "$win" ] || fail "$1 activated the window"
}
second_start -- >/dev/null
still_minimised "a start without a link"
second_start -- "not-a-link" "orvik-p2p://abcd" >/dev/null
still_minimised "a link in second place"
second_start -- -- "orvik-p2p://abcd" >/dev/null
still_minimised "a link behind --"

# A later start with a share link, as a launcher would start it: with a
# startup id. The window comes back, active and focused, presented with it.
startup_id="orvik-window-test-$$_TIME0"
ms=$(second_start DESKTOP_STARTUP_ID="$startup_id" -- "orvik-p2p://6162")
[ "$ms" -lt 8000 ] || fail "second start took ${ms} ms"
wait_until 5 test "$(wm_state "$win")" = Normal || fail "a start with a link did not restore the window"
[ "$(map_state "$win")" = IsViewable ] || fail "restored window not viewable"
! hidden "$win" || fail "restored window still has _NET_WM_STATE_HIDDEN"
wait_until 5 test "$(active_window)" = "$win" ||
  fail "restored window is not the active one ($(active_window), ours $win)"
wait_until 5 test "$(xdotool getwindowfocus)" = "$win" ||
  fail "restored window lacks the input focus ($(xdotool getwindowfocus), ours $win)"
leader=$(xprop -id "$win" WM_CLIENT_LEADER | awk '{print $NF}')
xprop -id "$leader" _NET_STARTUP_ID | grep -qF "\"$startup_id\"" ||
  fail "the window was not presented with the later start's startup id"

# Open but behind another window: the next link brings it forward again.
xdotool windowactivate --sync "$other_win"
wait_until 5 test "$(active_window)" = "$other_win" || fail "the other window did not take the focus"
second_start DESKTOP_STARTUP_ID="orvik-window-test-$$-again_TIME0" -- "orvik-p2p://6162" >/dev/null
wait_until 5 test "$(active_window)" = "$win" || fail "a start with a link did not bring the open window forward"
wait_until 5 test "$(xdotool getwindowfocus)" = "$win" ||
  fail "the window brought forward lacks the input focus ($(xdotool getwindowfocus), ours $win)"
[ "$(windows | grep -c .)" -eq 1 ] || fail "second window after a start with a link"
kill -0 "$pid" || fail "the first instance ended"
echo "PASS (second start with a link: ${ms} ms; screenshot $artifacts/window.png)"
