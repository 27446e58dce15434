#!/usr/bin/env bash
# An interface address that comes up after the engine started, between two
# network namespaces that this script makes and always removes: A's end of the
# veth pair has no IPv4 address when the engine starts there (see
# late_address.mjs for the checks). Usage: late_address_test.sh
# <orvik_engine_node> <node>. Exits 77 (skipped) without root or `ip netns`.
set -uo pipefail
engine=$1
node=$2
here=$(cd "$(dirname "$0")/.." && pwd)  # tests/interop: node_modules, polyfill

# shellcheck source=SCRIPTDIR/../netns_lib.sh
. "$here/netns_lib.sh"
netns_require_packages "$here"

ns_a=orvik-late-a-$$
ns_b=orvik-late-b-$$
netns_pair "$ns_a" "$ns_b" late0 10.202.66.1/24 10.202.66.2/24
ip -n "$ns_a" addr del 10.202.66.1/24 dev late0 || { echo "FAIL: cannot remove A's address"; exit 1; }

cd "$here" && ip netns exec "$ns_b" "$node" --import ./polyfill.mjs engine/late_address.mjs "$engine" "$ns_a" late0
