#!/usr/bin/env bash
# The engine's discovery dials and lines, and its listen lines, between two
# network namespaces that this script makes and always removes (see
# discovery.mjs for the checks). Usage: discovery_test.sh <orvik_engine_node>
# <node>. Exits 77 (skipped) without root or `ip netns`.
set -uo pipefail
engine=$1
node=$2
here=$(cd "$(dirname "$0")/.." && pwd)  # tests/interop: node_modules, polyfill

if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root for ip netns"; exit 77; fi
if ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then echo "SKIP: ip netns unavailable"; exit 77; fi
if [ ! -d "$here/node_modules/@libp2p/mdns" ]; then echo "FAIL: npm packages missing (scripts/setup.sh)"; exit 1; fi

tag=$$
ns_a=orvik-engine-a-$tag
ns_b=orvik-engine-b-$tag
cleanup() { ip netns del "$ns_a" 2>/dev/null; ip netns del "$ns_b" 2>/dev/null; }
trap cleanup EXIT
trap 'exit 1' INT TERM

ip netns add "$ns_a" && ip netns add "$ns_b" || { echo "FAIL: cannot create namespaces"; exit 1; }
ip link add veth-ea-$tag netns "$ns_a" type veth peer name veth-eb-$tag netns "$ns_b" ||
  { echo "FAIL: cannot create veth pair"; exit 1; }
ip -n "$ns_a" link set veth-ea-$tag name eng0
ip -n "$ns_b" link set veth-eb-$tag name eng0
ip -n "$ns_a" addr add 10.201.55.1/24 dev eng0
ip -n "$ns_b" addr add 10.201.55.2/24 dev eng0
ip -n "$ns_b" addr add 10.201.55.3/24 dev eng0
for ns in "$ns_a" "$ns_b"; do
  ip -n "$ns" link set lo up
  ip -n "$ns" link set eng0 up
  ip -n "$ns" route add 224.0.0.0/4 dev eng0  # without it, multicast joins fail
done

cd "$here" && ip netns exec "$ns_b" "$node" --import ./polyfill.mjs engine/discovery.mjs "$engine" "$ns_a"
