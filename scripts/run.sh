#!/usr/bin/env bash
# The one run command: installs what is missing, builds, and starts the
# launcher with the given arguments (a share link may come first). On a machine
# without a display it runs the window under Xvfb with a D-Bus session of its
# own, saves a screenshot after a few seconds and says where.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh
scripts/build.sh build
program=build/src/app/orvik_launcher
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  exec "$program" "$@"
fi
mkdir -p test-artifacts
shot="$PWD/test-artifacts/run-screenshot.png"
export WEBKIT_DISABLE_DMABUF_RENDERER=1
exec xvfb-run -a -s "-screen 0 1280x800x24" dbus-run-session -- bash -c '
  "$0" "${@:2}" & pid=$!
  sleep "${ORVIK_SCREENSHOT_AFTER:-6}"
  import -window root "'"$shot"'" && echo "run: no display here; the window runs under Xvfb. Screenshot: '"$shot"'"
  echo "run: press Ctrl-C to end it."
  wait $pid' "$program" "$@"
