#!/usr/bin/env bash
# mDNS discovery between network namespaces that this script makes and removes:
#  1. our node (namespace A) and a js-libp2p node with @libp2p/mdns (namespace B)
#     find each other over a veth pair; we report the js node's address without
#     its /p2p part;
#  2. two of our nodes find each other the same way; a renewed address is not
#     reported again; discovery stops when an interface address goes away and
#     starts again when it comes back; a stopped node's addresses expire when
#     their announced time-to-live runs out;
#  3. in a namespace whose only IPv4 address is loopback (multicast routed over
#     lo, where two js nodes do find each other), our node discovers nothing and
#     announces nothing.
# Usage: namespaces_test.sh <mdns_probe> <node>. Exits 77 (skipped) without
# root or `ip netns`.
set -uo pipefail
probe=$1
node=$2
here=$(cd "$(dirname "$0")/.." && pwd)  # tests/interop: node_modules, polyfill

# shellcheck source=SCRIPTDIR/../netns_lib.sh
. "$here/netns_lib.sh"
netns_require_packages "$here"

ns_a=orvik-mdns-a-$$
ns_b=orvik-mdns-b-$$
ns_c=orvik-mdns-c-$$
work=$(mktemp -d)
pids=()
# Ends every node started so far and waits for them.
stop_nodes() {
  local p
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
  wait 2>/dev/null
  pids=()
}
cleanup() {
  stop_nodes
  netns_remove_all
  rm -rf "$work"
}
trap cleanup EXIT

fail() { echo "FAIL: $*"; for f in "$work"/*.out; do echo "--- $f"; cat "$f"; done; exit 1; }

netns_add "$ns_a" "$ns_b" "$ns_c" || fail "cannot create namespaces"
netns_link "$ns_a" "$ns_b" mdns0 10.200.77.1/24 10.200.77.2/24 || fail "cannot create veth pair"
ip -n "$ns_c" link set lo up
ip -n "$ns_c" link set lo multicast on
ip -n "$ns_c" route add 224.0.0.0/4 dev lo

js() { (cd "$here" && exec ip netns exec "$1" "$node" --import ./polyfill.mjs mdns/js_mdns_peer.mjs "${@:2}"); }

# shellcheck source=SCRIPTDIR/../../../scripts/lib/shell_helpers.sh
. "$here/../../scripts/lib/shell_helpers.sh"  # wait_for
self_of() { sed -n 's/^self \(.*\)$/\1/p' "$1" | head -1; }

# --- 1. ours (A) and js (B) ---
ip netns exec "$ns_a" "$probe" --listen /ip4/10.200.77.1/tcp/4001 --seconds 30 >"$work/ours1.out" 2>&1 &
pids+=($!)
wait_for "$work/ours1.out" '^self ' 5 || fail "our node did not start"
ours=$(self_of "$work/ours1.out")
js "$ns_b" 30 "$ours" >"$work/js1.out" 2>&1 &
pids+=($!)
wait_for "$work/js1.out" '^self ' 20 || fail "js node did not start"
theirs=$(self_of "$work/js1.out")
wait_for "$work/ours1.out" "^discovered $theirs /ip4/10\\.200\\.77\\.2/tcp/[0-9]+\$" 15 ||
  fail "our node did not report the js node's address"
wait_for "$work/js1.out" "^discovered $ours /ip4/10\\.200\\.77\\.1/tcp/4001" 15 ||
  fail "the js node did not discover our node"
grep -q '/p2p/' "$work/ours1.out" && fail "our node reported an address with its /p2p part"
grep -Eq "^discovered $ours " "$work/ours1.out" && fail "our node discovered itself"
echo "ok: our node and js-libp2p found each other"
stop_nodes

# --- 2. ours (A) and ours (B), with a quick schedule and a 2 s record life ---
quick="--ttl 2 --first-gap-ms 100 --interval-ms 500 --seconds 30"
ip netns exec "$ns_a" "$probe" --listen /ip4/10.200.77.1/tcp/4101 $quick >"$work/ours2a.out" 2>&1 &
pids+=($!)
ip netns exec "$ns_b" "$probe" --listen /ip4/10.200.77.2/tcp/4102 --listen /ip4/127.0.0.1/tcp/4102 \
  $quick >"$work/ours2b.out" 2>&1 &
pid_b=$!
pids+=($pid_b)
wait_for "$work/ours2a.out" '^self ' 5 && wait_for "$work/ours2b.out" '^self ' 5 || fail "our nodes did not start"
id_a=$(self_of "$work/ours2a.out")
id_b=$(self_of "$work/ours2b.out")
b_addr="^discovered $id_b /ip4/10\\.200\\.77\\.2/tcp/4102\$"
wait_for "$work/ours2a.out" "$b_addr" 10 || fail "A did not find B"
wait_for "$work/ours2a.out" "^discovered $id_b /ip4/127\\.0\\.0\\.1/tcp/4102\$" 5 || fail "A did not get B's second address"
wait_for "$work/ours2b.out" "^discovered $id_a /ip4/10\\.200\\.77\\.1/tcp/4101\$" 10 || fail "B did not find A"
sleep 2.5  # several query rounds, each renewing the records before they run out
[ "$(grep -Ec "$b_addr" "$work/ours2a.out")" -eq 1 ] || fail "a renewed address was reported more than once"
grep -q '^expired' "$work/ours2a.out" "$work/ours2b.out" && fail "a renewed address expired"
echo "ok: two of our nodes found each other; renewals are not reported"

# A's interface address goes away: its task stops, so both sides stop hearing
# each other and the records run out; when it comes back, A starts again.
ip -n "$ns_a" addr del 10.200.77.1/24 dev mdns0
wait_for "$work/ours2b.out" "^expired $id_a " 6 || fail "B still hears A after A's address went"
wait_for "$work/ours2a.out" "^expired $id_b " 6 || fail "A still hears B after A's address went"
ip -n "$ns_a" addr add 10.200.77.1/24 dev mdns0
ip -n "$ns_a" route replace 224.0.0.0/4 dev mdns0
deadline=$((SECONDS + 6))
until [ "$(grep -Ec "$b_addr" "$work/ours2a.out")" -eq 2 ]; do
  [ $SECONDS -lt $deadline ] || fail "A did not start again when its address came back"
  sleep 0.1
done
echo "ok: discovery stops and starts with the interface address"

kill "$pid_b"
stopped=$SECONDS
before=$(grep -c "^expired $id_b /ip4/10.200.77.2/tcp/4102\$" "$work/ours2a.out")
deadline=$((SECONDS + 6))
until [ "$(grep -c "^expired $id_b /ip4/10.200.77.2/tcp/4102\$" "$work/ours2a.out")" -gt "$before" ]; do
  [ $SECONDS -lt $deadline ] || fail "B's address did not expire after B stopped"
  sleep 0.1
done
echo "ok: B's addresses expired $((SECONDS - stopped)) s after it stopped"
stop_nodes

# --- 3. loopback only (C) ---
ip netns exec "$ns_c" "$probe" --listen /ip4/127.0.0.1/tcp/4201 --seconds 60 >"$work/ours3.out" 2>&1 &
probe_pid=$!
pids+=($probe_pid)
wait_for "$work/ours3.out" '^self ' 5 || fail "our node did not start"
ours=$(self_of "$work/ours3.out")
js "$ns_c" 60 >"$work/js3a.out" 2>&1 &
pids+=($!)
wait_for "$work/js3a.out" '^self ' 30 || fail "first js node did not start"
first=$(self_of "$work/js3a.out")
js "$ns_c" 60 "$first" >"$work/js3b.out" 2>&1 &
pids+=($!)
wait_for "$work/js3b.out" "^discovered $first " 30 || fail "control: js nodes did not find each other over lo"
sleep 1
kill "$probe_pid"
wait "$probe_pid" 2>/dev/null
grep -q '^discovered' "$work/ours3.out" && fail "our node discovered a peer over loopback"
grep -q "^discovered $ours" "$work/js3a.out" "$work/js3b.out" && fail "our node announced itself over loopback"
echo "ok: loopback only: nothing discovered, nothing announced"
exit 0
