#!/usr/bin/env bash
# Our block protocol responder against a js-libp2p requester on loopback: the
# js side checks the answers (js_requester.mjs); here we check that our node
# reported each refused request as a failure, the never-closed one as a
# time-out 10 s later, and served the good ones.
# Usage: interop_test.sh <block_node> <node>
set -uo pipefail
block_node=$1
node=$2
here=$(cd "$(dirname "$0")/.." && pwd)  # tests/interop
if [ ! -d "$here/node_modules/libp2p" ]; then echo "FAIL: npm packages missing (scripts/setup.sh)"; exit 1; fi

work=$(mktemp -d)
ours=""
cleanup() { [ -n "$ours" ] && kill "$ours" 2>/dev/null; wait 2>/dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- our node"; cat "$work/ours.out"; echo "--- js"; cat "$work/js.out" 2>/dev/null; exit 1; }
# shellcheck source=SCRIPTDIR/../../../scripts/lib/shell_helpers.sh
. "$here/../../scripts/lib/shell_helpers.sh"  # wait_for

"$block_node" serve >"$work/ours.out" 2>&1 &
ours=$!
wait_for "$work/ours.out" '^listen ' 5 || fail "our node did not listen"
address=$(sed -n 's/^listen //p' "$work/ours.out" | head -1)

(cd "$here" && "$node" --import ./polyfill.mjs file_transfer/js_requester.mjs "$address") >"$work/js.out" 2>&1 ||
  fail "js requester"
cat "$work/js.out"
grep -q '^request js 42$' "$work/ours.out" || fail "the first request did not reach the engine as js/42"
grep -q '^request after 7$' "$work/ours.out" || fail "the later request did not reach the engine"
[ "$(grep -c '^sent$' "$work/ours.out")" -eq 2 ] || fail "expected two responses sent"
grep -q '^request x ' "$work/ours.out" && fail "a refused request reached the engine"
[ "$(grep -c '^failure malformed' "$work/ours.out")" -eq 2 ] || fail "expected two unparsable-request failures"
grep -q "missing field \`block_index\`" "$work/ours.out" || fail "the unparsable request's refusal text is missing"
grep -q '^failure timeout' "$work/ours.out" || fail "the never-closed request did not time out"
echo "ok our node reported the refused requests and the time-out"
