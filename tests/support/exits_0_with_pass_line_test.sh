#!/usr/bin/env bash
# exits_0_with_pass_line.sh passes a program only when it exits with 0 and
# its last line of output starts with PASS; each case runs a small bash
# program under it.
set -euo pipefail
runner=$(cd "$(dirname "$0")" && pwd)/exits_0_with_pass_line.sh
failures=0
check() {  # pass|fail name program
  local want=$1 name=$2 program=$3 got=pass
  "$runner" bash -c "$program" >/dev/null 2>&1 || got=fail
  if [ "$got" = "$want" ]; then
    echo "ok: $name"
  else
    echo "FAIL: $name: $got, expected $want"
    failures=$((failures + 1))
  fi
}
#     outcome name                              program
check pass "PASS last, exit 0"                  'echo ok; echo PASS'
check pass "PASS with a note, exit 0"           'echo "PASS (12 ms)"'
check fail "PASS last, exit 1"                  'echo PASS; exit 1'
check fail "PASS last, killed"                  'echo PASS; kill -KILL $$'
check fail "exit 0 without PASS"                'echo ok'
check fail "exit 0, PASS not last"              'echo PASS; echo later'
check fail "exit 0, PASS only on stderr"        'echo PASS >&2'
check fail "exit 0, nothing printed"            'true'
[ "$failures" -eq 0 ]
