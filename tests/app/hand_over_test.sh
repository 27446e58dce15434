#!/usr/bin/env bash
# A later start's command line reaches the running launcher byte for byte, with
# the later start's activation token, both over the session bus and without
# one; only a share link as the first argument makes the launcher emit
# "auto-start-download" and bring its window forward with that token.
# Usage: hand_over_test.sh <hand_over_probe> <bus|no-bus>
set -euo pipefail
probe=$1
mode=$2
work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
id="com.orvik.test.handover$$"
link='orvik-p2p://6162'
fail() { echo "FAIL: $*"; echo "--- first start's output:"; cat "$work/first.out" 2>/dev/null; exit 1; }
hex() { printf '%s' "$1" | od -An -v -tx1 | tr -d ' \n'; }

mkdir -p "$work/cwd" "$work/runA" "$work/runB"
chmod 700 "$work/runA" "$work/runB"
unset XDG_ACTIVATION_TOKEN DESKTOP_STARTUP_ID
if [ "$mode" = bus ]; then
  [ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run under dbus-run-session)"
  # Each start its own runtime folder: only the bus can lead one to the other.
  first_run=$work/runA later_run=$work/runB bus_flag=1
else
  unset DISPLAY WAYLAND_DISPLAY
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus-here"
  first_run=$work/runA later_run=$work/runA bus_flag=0
fi

XDG_RUNTIME_DIR=$first_run "$probe" "$id" >"$work/first.out" &
for _ in $(seq 1 100); do
  grep -q '^primary' "$work/first.out" 2>/dev/null && break
  sleep 0.05
done
grep -qx "primary bus=$bus_flag" "$work/first.out" || fail "first start did not claim as expected"

handed=0
# hand_over <name> <token variable or -> <token> <emits|silent> [args...]: one
# later start from $work/cwd; checks what the first start received and did.
hand_over() {
  local name=$1 token_var=$2 token=$3 outcome=$4
  shift 4
  local env_args=() out rc=0
  [ "$token_var" != - ] && env_args=("$token_var=$token")
  out=$(cd "$work/cwd" && env "${env_args[@]}" XDG_RUNTIME_DIR="$later_run" \
        timeout 10 "$probe" "$id" "$@") || rc=$?
  [ "$rc" -eq 0 ] || fail "$name: later start exited $rc ($out)"
  [ "$out" = handed-over ] || fail "$name: later start said '$out'"
  handed=$((handed + 1))
  for _ in $(seq 1 100); do
    [ "$(grep -c '^end$' "$work/first.out")" -ge "$handed" ] && break
    sleep 0.05
  done
  local got expected arg_list
  got=$(awk -v n="$handed" '/^handover /{k++} k==n{print} k==n && /^end$/{exit}' "$work/first.out")
  arg_list=$(hex "$probe")
  for a in "$@"; do arg_list+=",$(hex "$a")"; done
  expected="handover cwd=$(hex "$work/cwd") token=$(hex "$token") args=$arg_list"
  if [ "$outcome" = emits ]; then
    expected+=$'\n'"emit auto-start-download \"$1\""$'\n'"unminimize"$'\n'"set_focus token=$(hex "$token")"
  fi
  expected+=$'\n'"end"
  [ "$got" = "$expected" ] || fail "$name:"$'\n'"expected:"$'\n'"$expected"$'\n'"got:"$'\n'"$got"
  echo "ok: $name"
}

#         name                                  token variable       token             outcome arguments
hand_over "a link alone"                        XDG_ACTIVATION_TOKEN "wl-token-1"      emits   "$link"
hand_over "-- then the link"                    XDG_ACTIVATION_TOKEN "wl-token-2"      silent  -- "$link"
hand_over "x then the link"                     XDG_ACTIVATION_TOKEN "wl-token-3"      silent  x "$link"
hand_over "--flag then the link"                XDG_ACTIVATION_TOKEN "wl-token-4"      silent  --flag "$link"
hand_over "an empty first argument"             -                    ""                silent  "" "$link"
hand_over "a non-UTF-8 first argument"          -                    ""                silent  $'\xff\xfe' "$link"
hand_over "a link behind a dash"                -                    ""                silent  "-$link"
hand_over "a link, then dashes, empty, non-UTF-8" DESKTOP_STARTUP_ID "x11-id_TIME4242" emits   "$link" -- -x "" $'\xc3(' --gapplication-service
hand_over "a link without a token"              -                    ""                emits   "$link" --help
hand_over "no arguments"                        -                    ""                silent
echo PASS
