#!/usr/bin/env bash
# The real window under Xvfb with a D-Bus session of its own (the caller runs
# this script under xvfb-run and dbus-run-session). Checks: one window titled
# "Orvik P2P Game Launcher" with a 1000x700 content area; a second start with a
# share link exits 0 quickly, opens no second window and brings the hidden
# window back; a second start without a link changes nothing. Saves a
# screenshot. Usage: window_test.sh <launcher> <artifact folder>
set -euo pipefail
launcher=$1
artifacts=$2
title="Orvik P2P Game Launcher"
work=$(mktemp -d)
mkdir -p "$artifacts" "$work/run" "$work/home"
chmod 700 "$work/run"
export XDG_RUNTIME_DIR=$work/run HOME=$work/home
export WEBKIT_DISABLE_DMABUF_RENDERER=1   # Xvfb has no GPU buffers to share
export NO_AT_BRIDGE=1                     # no accessibility bus in tests
pid=
cleanup() { [ -n "$pid" ] && kill "$pid" 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- launcher output:"; cat "$work/launcher.log" 2>/dev/null; exit 1; }

windows() { xdotool search --name "^${title}\$" 2>/dev/null || true; }
map_state() { xwininfo -id "$1" | awk '/Map State:/ {print $3}'; }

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

# The compiled-in page has painted once its dark background and the share
# button's colour show (the window starts with GTK's light background).
brightness() {  # x y -> r+g+b of that screen pixel
  import -window root -crop "1x1+$1+$2" -depth 8 txt:- 2>/dev/null |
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

second_start() {  # args...; must end with 0 within a few seconds
  local started rc=0
  started=$(date +%s%N)
  timeout 10 "$launcher" "$@" >>"$work/second.log" 2>&1 || rc=$?
  [ "$rc" -eq 0 ] || fail "second start $* exited $rc: $(cat "$work/second.log")"
  echo $(( ($(date +%s%N) - started) / 1000000 ))
}

# Hidden as if minimised: a later start without a link leaves it hidden.
xdotool windowunmap --sync "$win"
ms=$(second_start)
sleep 1
[ "$(windows | grep -c .)" -eq 1 ] || fail "second window after a start without a link"
[ "$(map_state "$win")" = IsUnMapped ] || fail "a start without a link restored the window"
ms=$(second_start "not-a-link" "orvik-p2p://abcd")
sleep 1
[ "$(map_state "$win")" = IsUnMapped ] || fail "a link in second place restored the window"

# A later start with a share link brings it back.
ms=$(second_start "orvik-p2p://6162")
[ "$ms" -lt 8000 ] || fail "second start took ${ms} ms"
for _ in $(seq 1 50); do
  [ "$(map_state "$win")" = IsViewable ] && break
  sleep 0.1
done
[ "$(map_state "$win")" = IsViewable ] || fail "a start with a link did not restore the window"
[ "$(windows | grep -c .)" -eq 1 ] || fail "second window after a start with a link"
kill -0 "$pid" || fail "the first instance ended"
echo "PASS (second start with a link: ${ms} ms; screenshot $artifacts/window.png)"
