#!/usr/bin/env bash
# The engine's discovery dials and lines, and its listen lines, between two
# network namespaces that this script makes and always removes (see
# discovery.mjs for the checks). Usage: discovery_test.sh <orvik_engine_node>
# <node>. Exits 77 (skipped) without root or `ip netns`.
set -uo pipefail
engine=$1
node=$2
here=$(cd "$(dirname "$0")/.." && pwd)  # tests/interop: node_modules, polyfill

# shellcheck source=SCRIPTDIR/../netns_lib.sh
. "$here/netns_lib.sh"
netns_require_packages "$here"

ns_a=orvik-engine-a-$$
ns_b=orvik-engine-b-$$
netns_pair "$ns_a" "$ns_b" eng0 10.201.55.1/24 10.201.55.2/24
ip -n "$ns_b" addr add 10.201.55.3/24 dev eng0

cd "$here" && ip netns exec "$ns_b" "$node" --import ./polyfill.mjs engine/discovery.mjs "$engine" "$ns_a"
