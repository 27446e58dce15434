#!/usr/bin/env bash
# Window activation on a Wayland desktop, end to end, on a headless mutter (the
# compositor of Debian's default GNOME session). A browser-like window gets a
# click and asks the compositor for an activation token, as a browser does
# when a link opens a program; a later start given that token in
# XDG_ACTIVATION_TOKEN hands over to the running instance, and the compositor
# activates its minimised window. A later start without a token is handed over
# too but leaves the window alone (the compositor only flags it). Once over the
# session bus, once over the lock socket. The caller runs this script under
# dbus-run-session. Usage: activation_on_wayland_test.sh <activation_probe>
set -euo pipefail
probe=$1
work=$(mktemp -d)
chmod 700 "$work"
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
fail() {
  echo "FAIL: $*"
  for f in first browser mutter; do echo "--- $f:"; cat "$work/$f.out" 2>/dev/null || true; done
  exit 1
}
command -v mutter >/dev/null || fail "mutter is missing (scripts/packages/gui.txt)"
[ -n "${DBUS_SESSION_BUS_ADDRESS:-}" ] || fail "no session bus (run under dbus-run-session)"

export XDG_RUNTIME_DIR=$work HOME=$work NO_AT_BRIDGE=1 GDK_BACKEND=wayland
export WAYLAND_DISPLAY=orvik-test-$$
unset DISPLAY XDG_ACTIVATION_TOKEN DESKTOP_STARTUP_ID
id="com.orvik.test.activation$$"

wait_until() {  # seconds command...: true once the command succeeds
  local tries=$(( $1 * 10 )); shift
  for _ in $(seq 1 "$tries"); do "$@" && return 0; sleep 0.1; done
  return 1
}
active_state() { grep '^active=' "$work/first.out" | tail -1; }
is_active() { [ "$(active_state)" = active=1 ]; }
is_inactive() { [ "$(active_state)" = active=0 ]; }
handovers() { grep -c '^handover$' "$work/first.out" || true; }

mutter --headless --wayland --no-x11 --virtual-monitor 1280x800 \
  --wayland-display="$WAYLAND_DISPLAY" >"$work/mutter.out" 2>&1 &
wait_until 20 test -S "$work/$WAYLAND_DISPLAY" || fail "mutter did not start"

"$probe" first "$id" >"$work/first.out" 2>&1 &
first=$!
wait_until 10 is_active || fail "the first window was never active"
sleep 0.5  # GTK settles its first states
minimise() {
  kill -USR1 "$first"
  wait_until 5 is_inactive || fail "the first window did not give up the focus when minimised"
}
minimise

# later_start <bus|lock> [token]: a later start with a share link.
later_start() {
  local path=$1 token=${2:-} env_args=() out before
  [ -n "$token" ] && env_args+=("XDG_ACTIVATION_TOKEN=$token")
  [ "$path" = lock ] && env_args+=("DBUS_SESSION_BUS_ADDRESS=unix:path=$work/no-bus-here")
  before=$(handovers)
  out=$(env "${env_args[@]}" timeout 10 "$probe" later "$id" "orvik-p2p://6162") ||
    fail "later start over the $path failed: $out"
  wait_until 5 test "$(handovers)" -gt "$before" || fail "no hand-over over the $path"
}

for path in bus lock; do
  : >"$work/browser.out"
  "$probe" browser >"$work/browser.out" 2>&1 &
  browser=$!
  wait_until 15 grep -q '^token=.' "$work/browser.out" || fail "the browser got no activation token"
  token=$(sed -n 's/^token=//p' "$work/browser.out")

  later_start "$path"
  sleep 1.5
  is_inactive || fail "a later start without a token activated the window ($path)"

  later_start "$path" "$token"
  wait_until 5 is_active || fail "a later start with a token did not activate the window ($path)"
  echo "ok: activated with the later start's token over the $path"

  kill "$browser"; wait "$browser" 2>/dev/null || true
  minimise
done
echo PASS
