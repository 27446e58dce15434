#!/usr/bin/env bash
# Block exchanges per second on one connection, and memory with 50 idle peers,
# measured in one run on loopback:
#   js client -> js responder        (baseline)
#   js client -> our responder       (target: >= 2 x baseline)
#   our client -> our responder      (target: >= 3,000 exchanges/s)
#   RSS of our node / RSS of the js responder, each with 50 idle peers
#                                    (target: <= 1/3)
# Usage: bench/file_transfer/run.sh [build dir] [exchanges]
# A last pair of figures repeats our side with glibc's allocator told to keep
# freed memory (MALLOC_* variables): page faults are costly on this VM and the
# 131,082-byte buffers of every exchange otherwise go back to the system.
# Needs the tree built (block_node) and scripts/setup.sh run (npm packages).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
count=${2:-2000}
block_node=$build/tests/interop/block_node
interop=tests/interop
bench=$(pwd)/bench/file_transfer
[ -x "$block_node" ] || { echo "build $block_node first"; exit 1; }
[ -d "$interop/node_modules/libp2p" ] || { echo "run scripts/setup.sh first"; exit 1; }
# The js scripts here use the interop tests' pinned packages, through a link
# that lives only while the benchmark runs.
made_link=""
if [ ! -e "$bench/node_modules" ]; then ln -s ../../tests/interop/node_modules "$bench/node_modules"; made_link=1; fi
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
  [ -z "${made_link:-}" ] || rm -f "$bench/node_modules"
}
trap cleanup EXIT

polyfill=$(pwd)/$interop/polyfill.mjs
js() { node --import "$polyfill" "$@"; }
wait_for() {
  local deadline=$((SECONDS + $3))
  while [ $SECONDS -lt $deadline ]; do grep -Eq "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "timed out waiting for '$2' in $1"; cat "$1"; exit 1
}
rate() { sed -n 's/.*per_second \([0-9.]*\).*/\1/p'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }

node --import "$polyfill" "$bench/js_responder.mjs" >"$work/js_responder.out" 2>&1 &
js_responder=$!; pids+=($js_responder)
"$block_node" serve --quiet >"$work/our_responder.out" 2>&1 &
our_responder=$!; pids+=($our_responder)
wait_for "$work/js_responder.out" '^listen ' 30
wait_for "$work/our_responder.out" '^listen ' 10
js_address=$(sed -n 's/^listen //p' "$work/js_responder.out" | head -1)
our_address=$(sed -n 's/^listen //p' "$work/our_responder.out" | head -1)

echo "exchanges per run: $count (131,082-byte responses, one connection, one after the other)"
baseline=$(js "$bench/js_client.mjs" "$js_address" "$count" | rate)
echo "js client  -> js responder:  $baseline exchanges/s"
js_ours=$(js "$bench/js_client.mjs" "$our_address" "$count" | rate)
echo "js client  -> our responder: $js_ours exchanges/s ($(ratio "$js_ours" "$baseline") x baseline, target >= 2)"
ours=$("$block_node" request "$our_address" "$count" | rate)
echo "our client -> our responder: $ours exchanges/s (target >= 3000)"
kept() { MALLOC_MMAP_THRESHOLD_=67108864 MALLOC_TRIM_THRESHOLD_=268435456 MALLOC_TOP_PAD_=67108864 "$@"; }
kill "$our_responder"; wait "$our_responder" 2>/dev/null || true
kept "$block_node" serve --quiet >"$work/our_kept.out" 2>&1 &
our_responder=$!; pids+=($our_responder)
wait_for "$work/our_kept.out" '^listen ' 10
kept_address=$(sed -n 's/^listen //p' "$work/our_kept.out" | head -1)
js_kept=$(js "$bench/js_client.mjs" "$kept_address" "$count" | rate)
ours_kept=$(kept "$block_node" request "$kept_address" "$count" | rate)
echo "with freed memory kept: js client -> our responder $js_kept exchanges/s ($(ratio "$js_kept" "$baseline") x baseline), our client -> our responder $ours_kept exchanges/s"

# Memory with 50 idle peers (fresh responders so that the runs above do not count).
kill "$js_responder" "$our_responder"; wait "$js_responder" "$our_responder" 2>/dev/null || true
node --import "$polyfill" "$bench/js_responder.mjs" >"$work/js_idle.out" 2>&1 &
js_responder=$!; pids+=($js_responder)
"$block_node" serve --quiet >"$work/our_idle.out" 2>&1 &
our_responder=$!; pids+=($our_responder)
wait_for "$work/js_idle.out" '^listen ' 30
wait_for "$work/our_idle.out" '^listen ' 10
js "$bench/js_idle_peers.mjs" "$(sed -n 's/^listen //p' "$work/js_idle.out" | head -1)" 50 >"$work/peers_js.out" 2>&1 &
pids+=($!)
js "$bench/js_idle_peers.mjs" "$(sed -n 's/^listen //p' "$work/our_idle.out" | head -1)" 50 >"$work/peers_ours.out" 2>&1 &
pids+=($!)
wait_for "$work/js_idle.out" '^peers 50$' 120
wait_for "$work/our_idle.out" '^peers 50$' 120
sleep 2
js_rss=$(rss_kb "$js_responder")
our_rss=$(rss_kb "$our_responder")
echo "RSS with 50 idle peers: our node $our_rss kB, js node $js_rss kB ($(ratio "$our_rss" "$js_rss") of js, target <= 0.333)"
