#!/usr/bin/env bash
# A later start's command line reaches the running launcher byte for byte, with
# the later start's activation token, both over the session bus and without
# one; only a share link as the first argument makes the launcher emit
# "auto-start-download" and bring its window forward with that token. A later
# start waits for a busy first start (its process stopped, as a long share
# holds its main thread) as long as it takes, and ends with 0 and no failure
# text once the link is taken, which then reaches the callback exactly once;
# if the first start is killed meanwhile, the later start says so and nothing
# is carried out.
# Usage: hand_over_test.sh <hand_over_probe> <bus|no-bus>
set -euo pipefail
probe=$1
mode=$2
work=$(mktemp -d)
first=
# The first start may be gone already (one case kills it): nothing here may
# fail, or the trap would end the script early with that failure.
trap 'kill -CONT $first 2>/dev/null || true; kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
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
  # Past the 25 s that GDBus gives the first start to list its actions when a
  # later one registers, and the 10 s a later start's call used to allow.
  busy_for=30
else
  unset DISPLAY WAYLAND_DISPLAY
  export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus-here"
  first_run=$work/runA later_run=$work/runA bus_flag=0
  busy_for=7  # past the 5 s a later start used to wait for the answer
fi

XDG_RUNTIME_DIR=$first_run "$probe" "$id" >"$work/first.out" &
first=$!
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

# start_later <name> <link>: a later start in the background, from $work/cwd;
# its output, error output and exit code land in $work/<name>.{out,err,rc}.
start_later() {
  (cd "$work/cwd" && XDG_RUNTIME_DIR="$later_run" timeout $((busy_for + 30)) "$probe" "$id" "$2" \
     >"$work/$1.out" 2>"$work/$1.err"; echo $? >"$work/$1.rc") &
}
ended() { [ -e "$work/$1.rc" ]; }
wait_ended() {  # name seconds
  for _ in $(seq 1 $(($2 * 20))); do ended "$1" && return 0; sleep 0.05; done
  return 1
}
emits_of() { grep -cxF "emit auto-start-download \"$1\"" "$work/first.out" || true; }

busy_link='orvik-p2p://62757379'
kill -STOP "$first"
start_later busy "$busy_link"
sleep "$busy_for"
! ended busy || fail "a later start ended while the first was stopped: rc $(cat "$work/busy.rc"), $(cat "$work/busy.err")"
kill -CONT "$first"
wait_ended busy 10 || fail "a later start did not end once the first was running again"
[ "$(cat "$work/busy.rc")" = 0 ] || fail "the later start beside a busy first one exited $(cat "$work/busy.rc")"
[ ! -s "$work/busy.err" ] || fail "the later start beside a busy first one said: $(cat "$work/busy.err")"
[ "$(cat "$work/busy.out")" = handed-over ] || fail "the later start beside a busy first one said '$(cat "$work/busy.out")'"
sleep 1
[ "$(emits_of "$busy_link")" = 1 ] || fail "a link handed to a busy first start was carried out $(emits_of "$busy_link") times"
echo "ok: a later start waits ${busy_for} s for a stopped first start"

gone_link='orvik-p2p://676f6e65'
kill -STOP "$first"
start_later gone "$gone_link"
sleep 2
! ended gone || fail "a later start ended while the first was stopped: rc $(cat "$work/gone.rc"), $(cat "$work/gone.err")"
kill -KILL "$first"
wait_ended gone 5 || fail "a later start did not end when the first start was killed"
[ "$(cat "$work/gone.rc")" = 0 ] || fail "the later start of a killed first one exited $(cat "$work/gone.rc")"
grep -q "another instance of $id is running but did not answer" "$work/gone.err" ||
  fail "the later start of a killed first one said nothing of it: '$(cat "$work/gone.err")'"
! grep -q '^primary' "$work/gone.out" || fail "the later start of a killed first one ran as a first start itself"
[ "$(emits_of "$gone_link")" = 0 ] || fail "a link handed to a killed first start was carried out"
echo "ok: a later start reports a first start killed while it waited"
echo PASS
