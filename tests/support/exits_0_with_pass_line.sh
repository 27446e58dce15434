#!/usr/bin/env bash
# Runs a test program and passes only when it exits with 0 and the last line
# of its standard output starts with "PASS": for a program that can also end
# with 0 before its checks are done (a web-view program ends with 0 when its
# last window closes). The program's output passes through unchanged.
# Usage: exits_0_with_pass_line.sh <program> [args...]
set -uo pipefail
out=$(mktemp)
trap 'rm -f "$out"' EXIT
"$@" | tee "$out"
status=${PIPESTATUS[0]}
if [ "$status" -ne 0 ]; then
  echo "FAIL: $1 exited $status" >&2
  exit 1
fi
last=$(tail -n 1 "$out")
if [[ $last != PASS* ]]; then
  echo "FAIL: $1 exited 0 without its final PASS line (last line: '$last')" >&2
  exit 1
fi
