# shellcheck shell=bash
# wait_for FILE REGEX SECONDS: returns 0 once a line of FILE matches REGEX
# (grep -E), 1 when SECONDS pass first. Sourced by the interop test scripts.
wait_for() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do
    grep -Eq "$2" "$1" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
