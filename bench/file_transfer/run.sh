#!/usr/bin/env bash
# Block exchanges per second on one connection, and memory with 50 idle peers,
# measured in one run on loopback:
#   js client -> js responder        (baseline)
#   js client -> our responder       (target: >= 2 x baseline)
#   our client -> our responder      (target: >= 3,000 exchanges/s)
#   both clients -> the whole engine (orvik_engine_node: the program's shape,
#                                    with its two log lines an exchange)
#   the js client's own CPU time per exchange (what is left to gain on our side)
#   RSS of our node / RSS of the js responder, each with 50 idle peers
#                                    (target: <= 1/3)
# Usage: bench/file_transfer/run.sh [build dir] [exchanges]
# Our responder is measured on one network thread (how the program runs its
# node) and, for comparison, on a run time of as many worker threads as the
# machine has hardware threads.
# Needs the tree built (block_node, orvik_engine_node) and scripts/setup.sh run
# (npm packages).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
count=${2:-2000}
block_node=$build/tests/interop/block_node
engine_node=$build/tests/p2p/orvik_engine_node
interop=tests/interop
bench=$(pwd)/bench/file_transfer
[ -x "$block_node" ] && [ -x "$engine_node" ] || { echo "build $block_node and $engine_node first"; exit 1; }
. bench/js_packages.sh
. scripts/lib/shell_helpers.sh
use_interop_packages "$bench"
work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
  drop_interop_packages
}
trap cleanup EXIT

polyfill=$(pwd)/$interop/polyfill.mjs
js() { node --import "$polyfill" "$@"; }
# wait_or_stop FILE REGEX SECONDS: wait_for, and the run ends with FILE shown
# when the line does not come.
wait_or_stop() {
  wait_for "$@" && return 0
  echo "timed out waiting for '$2' in $1"; cat "$1"; exit 1
}
rate() { sed -n 's/.*per_second \([0-9.]*\).*/\1/p'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
rss_kb() { awk '/VmRSS/ {print $2}' "/proc/$1/status"; }
# CPU time (user + system) of a process so far, in clock ticks.
cpu_ticks() { awk '{print $14 + $15}' "/proc/$1/stat"; }
# Milliseconds of CPU an exchange between two cpu_ticks readings.
ms_each() { awk -v a="$1" -v b="$2" -v n="$count" -v hz="$(getconf CLK_TCK)" 'BEGIN { printf "%.3f", (b - a) * 1000 / hz / n }'; }

threads=$(nproc)
node --import "$polyfill" "$bench/js_responder.mjs" >"$work/js_responder.out" 2>&1 &
js_responder=$!; pids+=($js_responder)
"$block_node" serve --quiet --threads "$threads" >"$work/our_responder.out" 2>&1 &
our_responder=$!; pids+=($our_responder)
"$block_node" serve --quiet --threads 1 >"$work/our_single.out" 2>&1 &
our_single=$!; pids+=($our_single)
wait_or_stop "$work/js_responder.out" '^listen ' 30
wait_or_stop "$work/our_responder.out" '^listen ' 10
wait_or_stop "$work/our_single.out" '^listen ' 10
js_address=$(sed -n 's/^listen //p' "$work/js_responder.out" | head -1)
our_address=$(sed -n 's/^listen //p' "$work/our_responder.out" | head -1)
single_address=$(sed -n 's/^listen //p' "$work/our_single.out" | head -1)
"$engine_node" >"$work/engine.out" 2>&1 &
pids+=($!)
wait_or_stop "$work/engine.out" 'ativa em: /ip4/127\.0\.0\.1/' 10
engine_id=$(sed -n 's/^Meu Peer ID Local (E2EE Pronto): PeerId("\(.*\)")$/\1/p' "$work/engine.out")
engine_address=$(sed -n 's/^LOG Rede Secura P2P ativa em: \(\/ip4\/127\.0\.0\.1\/.*\)$/\1/p' "$work/engine.out" | head -1)/p2p/$engine_id
cpu() { sed -n 's/.*cpu_ms_per_exchange \([0-9.]*\).*/\1/p'; }

echo "exchanges per run: $count (131,082-byte responses, one connection, one after the other)"
before=$(cpu_ticks "$js_responder")
js "$bench/js_client.mjs" "$js_address" "$count" >"$work/js_js.out"
js_responder_ms=$(ms_each "$before" "$(cpu_ticks "$js_responder")")
baseline=$(rate <"$work/js_js.out")
echo "js client  -> js responder:  $baseline exchanges/s (CPU an exchange: js client $(cpu <"$work/js_js.out") ms, js responder $js_responder_ms ms)"
before=$(cpu_ticks "$our_single")
js "$bench/js_client.mjs" "$single_address" "$count" >"$work/js_ours.out"
our_ms=$(ms_each "$before" "$(cpu_ticks "$our_single")")
js_ours=$(rate <"$work/js_ours.out")
echo "js client  -> our responder on its network thread: $js_ours exchanges/s ($(ratio "$js_ours" "$baseline") x baseline, target >= 2)"
echo "   (CPU an exchange: js client $(cpu <"$work/js_ours.out") ms, our responder $our_ms ms)"
js "$bench/js_client.mjs" "$our_address" "$count" >"$work/js_multi.out"
js_multi=$(rate <"$work/js_multi.out")
echo "js client  -> our responder on $threads worker threads: $js_multi exchanges/s ($(ratio "$js_multi" "$baseline") x baseline; js client CPU $(cpu <"$work/js_multi.out") ms an exchange)"
js "$bench/js_client.mjs" "$engine_address" "$count" >"$work/js_engine.out"
js_engine=$(rate <"$work/js_engine.out")
echo "js client  -> the engine: $js_engine exchanges/s ($(ratio "$js_engine" "$baseline") x baseline; js client CPU $(cpu <"$work/js_engine.out") ms an exchange)"
single=$("$block_node" request "$single_address" "$count" --threads 1 | rate)
echo "our client -> our responder, each on its network thread: $single exchanges/s (target >= 3000)"
ours=$("$block_node" request "$our_address" "$count" --threads "$threads" | rate)
echo "our client -> our responder, each on $threads worker threads: $ours exchanges/s"
engine=$("$block_node" request "$engine_address" "$count" --threads 1 | rate)
echo "our client -> the engine: $engine exchanges/s"

# Memory with 50 idle peers (fresh responders so that the runs above do not count).
for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
wait 2>/dev/null || true
pids=()
node --import "$polyfill" "$bench/js_responder.mjs" >"$work/js_idle.out" 2>&1 &
js_responder=$!; pids+=($js_responder)
"$block_node" serve --quiet --threads "$threads" >"$work/our_idle.out" 2>&1 &
our_responder=$!; pids+=($our_responder)
wait_or_stop "$work/js_idle.out" '^listen ' 30
wait_or_stop "$work/our_idle.out" '^listen ' 10
node --import "$polyfill" "$bench/js_idle_peers.mjs" "$(sed -n 's/^listen //p' "$work/js_idle.out" | head -1)" 50 >"$work/peers_js.out" 2>&1 &
pids+=($!)
node --import "$polyfill" "$bench/js_idle_peers.mjs" "$(sed -n 's/^listen //p' "$work/our_idle.out" | head -1)" 50 >"$work/peers_ours.out" 2>&1 &
pids+=($!)
wait_or_stop "$work/js_idle.out" '^peers 50$' 120
wait_or_stop "$work/our_idle.out" '^peers 50$' 120
sleep 2
js_rss=$(rss_kb "$js_responder")
our_rss=$(rss_kb "$our_responder")
echo "RSS with 50 idle peers: our node $our_rss kB, js node $js_rss kB ($(ratio "$our_rss" "$js_rss") of js, target <= 0.333)"
