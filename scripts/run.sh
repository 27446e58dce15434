#!/usr/bin/env bash
# The one run command: installs what is missing, builds, and starts the
# launcher with the given arguments (a share link may come first). On a desktop
# it simply runs the program. On a machine without a display it runs the window
# under Xvfb with a D-Bus session of its own, saves a screenshot once the page
# is up and says where; the program keeps running until Ctrl-C.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
program=$PWD/build/src/app/orvik_launcher
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi

mkdir -p test-artifacts
shot=$PWD/test-artifacts/run-screenshot.png
# The runtime folder holds the single-instance lock; give it one if the
# session has none.
if [ -z "${XDG_RUNTIME_DIR:-}" ] || [ ! -d "$XDG_RUNTIME_DIR" ]; then
  export XDG_RUNTIME_DIR=/tmp/orvik-run-$(id -u)
  mkdir -p "$XDG_RUNTIME_DIR" && chmod 700 "$XDG_RUNTIME_DIR"
fi
export WEBKIT_DISABLE_DMABUF_RENDERER=1  # Xvfb has no GPU buffers to share
export NO_AT_BRIDGE=1
echo "run: no display here; starting the window under Xvfb with its own D-Bus session"
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  program=$1 shot=$2; shift 2
  "$program" "$@" & pid=$!
  trap "kill $pid 2>/dev/null" INT TERM
  for _ in $(seq 1 150); do
    xdotool search --name "^Orvik P2P Game Launcher\$" >/dev/null 2>&1 && break
    kill -0 $pid 2>/dev/null || { wait $pid; exit $?; }
    sleep 0.1
  done
  sleep "${ORVIK_SCREENSHOT_AFTER:-2}"   # let the page paint and find its bridge
  if import -window root "$shot"; then
    echo "run: the window is up. Screenshot: $shot"
  fi
  echo "run: press Ctrl-C to end it."
  wait $pid' run "$program" "$shot" "$@" 2> >(grep -v "Failed to set fd limit" >&2)
