# shellcheck shell=bash
# The shell helpers that the test, sanitizer, interop test and benchmark
# scripts share (bash; source this file):
#   isolated CMD...               runs CMD in a network namespace of its own
#                                 with only loopback (as root, where the kernel
#                                 allows it), otherwise as it is
#   can_isolate                   true when `isolated` gets that namespace
#   wait_for FILE REGEX SECONDS   waits for a line of FILE to match REGEX
# Nothing runs on sourcing.

can_isolate() {
  [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null
}

# Programs started this way discover and dial nothing beyond this machine.
isolated() {
  if can_isolate; then
    unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

# wait_for FILE REGEX SECONDS: returns 0 once a line of FILE matches REGEX
# (grep -E), 1 when SECONDS pass first; prints nothing, so that the caller
# says what was missing. FILE need not exist yet.
wait_for() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -Eq -- "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
