# shellcheck shell=bash
# Network namespaces for the interop tests that need more than loopback,
# sourced by those test scripts (bash). Namespaces made with netns_add are
# removed by netns_remove_all, which the caller runs from its EXIT trap; the
# set-up functions return non-zero on the first step that fails and leave the
# message to the caller.

# Exits 77 (skipped) unless this runs as root with a working `ip netns`.
netns_require() {
  if [ "$(id -u)" -ne 0 ]; then echo "SKIP: needs root for ip netns"; exit 77; fi
  if ! command -v ip >/dev/null || ! ip netns list >/dev/null 2>&1; then echo "SKIP: ip netns unavailable"; exit 77; fi
}

# netns_require_packages INTEROP_DIR: netns_require, then fails unless the npm
# packages of the interop tests are installed there (scripts/setup.sh).
netns_require_packages() {
  netns_require
  if [ ! -d "$1/node_modules/@libp2p/mdns" ]; then echo "FAIL: npm packages missing (scripts/setup.sh)"; exit 1; fi
}

netns_made=()

# netns_add NS...: makes each namespace and remembers it for netns_remove_all.
netns_add() {
  local ns
  for ns in "$@"; do
    ip netns add "$ns" || return 1
    netns_made+=("$ns")
  done
}

netns_remove_all() {
  local ns
  for ns in "${netns_made[@]}"; do ip netns del "$ns" 2>/dev/null; done
  netns_made=()
}

# netns_link NS_A NS_B IFNAME CIDR_A CIDR_B: a veth pair between the two
# namespaces, called IFNAME on both sides, with CIDR_A and CIDR_B on its ends,
# loopback and the pair up, and the multicast range routed over the pair
# (without that route, multicast joins fail silently).
netns_link() {
  local ns_a=$1 ns_b=$2 name=$3 cidr_a=$4 cidr_b=$5 ns
  ip link add "v$$-a" netns "$ns_a" type veth peer name "v$$-b" netns "$ns_b" || return 1
  ip -n "$ns_a" link set "v$$-a" name "$name" &&
    ip -n "$ns_b" link set "v$$-b" name "$name" &&
    ip -n "$ns_a" addr add "$cidr_a" dev "$name" &&
    ip -n "$ns_b" addr add "$cidr_b" dev "$name" || return 1
  for ns in "$ns_a" "$ns_b"; do
    ip -n "$ns" link set lo up &&
      ip -n "$ns" link set "$name" up &&
      ip -n "$ns" route add 224.0.0.0/4 dev "$name" || return 1
  done
}

# netns_pair NS_A NS_B IFNAME CIDR_A CIDR_B: the two namespaces, linked as
# netns_link does, and removed when the script exits (its EXIT trap; INT and
# TERM end it with 1). Exits 1 with a FAIL line when a step fails.
netns_pair() {
  trap netns_remove_all EXIT
  trap 'exit 1' INT TERM
  netns_add "$1" "$2" || { echo "FAIL: cannot create namespaces"; exit 1; }
  netns_link "$@" || { echo "FAIL: cannot create veth pair"; exit 1; }
}
