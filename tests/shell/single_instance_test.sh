#!/usr/bin/env bash
# One instance per user, with and without a session bus: a first probe claims
# an identifier; later probes must hand their arguments and working directory
# to it and end with code 0. A later start past the hand-over limits is
# refused, and on the bus a call of another client past them is dropped. Usage: single_instance_test.sh <probe> <path|bus>
set -euo pipefail
probe=$1
mode=$2
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
id="com.orvik.test.run$$"
fail() { echo "FAIL: $*"; echo "--- first instance output:"; cat "$work/first.out" 2>/dev/null; exit 1; }

wait_for_line() {  # file pattern
  for _ in $(seq 1 100); do
    grep -q -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.05
  done
  fail "no line matching '$2' in $1"
}

# later <runtime dir> <args...>: a second start from $work/cwd; must hand over.
later() {
  local run=$1; shift
  local out rc=0
  out=$(cd "$work/cwd" && XDG_RUNTIME_DIR=$run timeout 10 "$probe" "$id" "$@") || rc=$?
  [ "$rc" -eq 0 ] || fail "later start exited $rc ($out)"
  [ "$out" = "handed-over" ] || fail "later start said '$out'"
}

# refused <runtime dir>: a later start with one argument more than a hand-over
# may hold (4096 with the program's path) says it was refused, and the first
# instance gets nothing.
refused() {
  local out rc=0 before
  before=$(grep -c '^handover' "$work/first.out" || true)
  out=$(cd "$work/cwd" && XDG_RUNTIME_DIR=$1 timeout 10 "$probe" "$id" $(seq 1 4096)) || rc=$?
  [ "$out" = refused ] || fail "a later start with 4097 arguments said '$out' (exit $rc)"
  sleep 0.5
  [ "$(grep -c '^handover' "$work/first.out" || true)" = "$before" ] || fail "a hand-over of 4097 arguments was taken"
}

mkdir -p "$work/cwd" "$work/runA" "$work/runB"
chmod 700 "$work/runA" "$work/runB"

if [ "$mode" = bus ]; then
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run under dbus-run-session)"
  XDG_RUNTIME_DIR=$work/runA "$probe" "$id" >"$work/first.out" &
  wait_for_line "$work/first.out" "^primary bus=1$"
  # A different runtime folder: only the bus can lead this start to the first.
  later "$work/runB" "orvik-p2p://abc" "second arg"
  wait_for_line "$work/first.out" "^handover cwd=$work/cwd args=orvik-p2p://abc|second arg$"
  later "$work/runB"
  wait_for_line "$work/first.out" "^handover cwd=$work/cwd args=$"
  # A client of its own making calls the action with more arguments than a
  # hand-over may hold: dropped. One fewer is taken. (gdbus answers once the
  # first instance has handled each call, in order.)
  raw_call() {  # <argument count>
    local more
    more=$(printf ", b''%.0s" $(seq 2 "$1"))
    gdbus call --session --dest "$id" --object-path "/${id//.//}" --method org.gtk.Actions.Activate \
      hand-over "[<([b'orvik'$more], b'/raw-$1', b'')>]" '{}' >/dev/null || fail "gdbus call with $1 arguments"
  }
  raw_call 4097
  raw_call 4096
  wait_for_line "$work/first.out" "^handover cwd=/raw-4096 "
  ! grep -q "^handover cwd=/raw-4097 " "$work/first.out" || fail "a hand-over of 4097 arguments was taken"
  refused "$work/runB"
else
  unset DBUS_SESSION_BUS_ADDRESS DISPLAY WAYLAND_DISPLAY
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus-here"
  XDG_RUNTIME_DIR=$work/runA "$probe" "$id" >"$work/first.out" &
  first=$!
  wait_for_line "$work/first.out" "^primary bus=0$"
  later "$work/runA" "orvik-p2p://abc"
  wait_for_line "$work/first.out" "^handover cwd=$work/cwd args=orvik-p2p://abc$"
  later "$work/runA" "plain" "orvik-p2p://second"
  wait_for_line "$work/first.out" "^handover cwd=$work/cwd args=plain|orvik-p2p://second$"
  [ "$(grep -c '^handover' "$work/first.out")" -eq 2 ] || fail "expected two hand-overs"
  refused "$work/runA"
  # Once the first instance is gone, the next start runs as the first again,
  # even though its socket file may still be there.
  kill -9 "$first"; wait "$first" 2>/dev/null || true
  XDG_RUNTIME_DIR=$work/runA "$probe" "$id" >"$work/third.out" &
  wait_for_line "$work/third.out" "^primary bus=0$"
  later "$work/runA" "orvik-p2p://after-restart"
  wait_for_line "$work/third.out" "^handover cwd=$work/cwd args=orvik-p2p://after-restart$"
  # Another runtime folder is another session: it runs on its own.
  XDG_RUNTIME_DIR=$work/runB "$probe" "$id" >"$work/other.out" &
  wait_for_line "$work/other.out" "^primary bus=0$"
fi
echo PASS
