#!/usr/bin/env bash
# Soak of the peer engine: the windowless engine (orvik_engine_node) on
# loopback, and js-libp2p peers requesting blocks from it without pause for
# the given minutes, with connection churn and new identities (soak.mjs).
# Prints requests served, errors by kind, exchanges per second, the engine's
# RSS at start / peak / end, its open files at start / end, and its request
# lines against the requests sent. Not a test; run it by hand.
# Usage: bench/soak/run.sh [build dir] [minutes, default 10] [peers, default 8]
# The engine runs on its network thread; ORVIK_SOAK_THREADS sets the worker
# threads of the run time its log reader uses (default 2).
# As root where the kernel allows it, everything runs in a network namespace
# of its own with only loopback, so the engine discovers and dials nothing else
# on this machine.
# Needs the tree built (orvik_engine_node) and scripts/setup.sh run (npm packages).
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
minutes=${2:-10}
peers=${3:-8}
engine=$(realpath -m "$build/tests/p2p/orvik_engine_node")
interop=tests/interop
soak=$(pwd)/bench/soak
[ -x "$engine" ] || { echo "build $engine first"; exit 1; }
. bench/js_packages.sh
. scripts/lib/shell_helpers.sh
use_interop_packages "$soak"
trap drop_interop_packages EXIT

if can_isolate; then
  echo "soak: in a network namespace of its own (loopback only)"
else
  echo "soak: in this machine's network namespace (not root, or namespaces refused)"
fi
isolated node --import "$(pwd)/$interop/polyfill.mjs" "$soak/soak.mjs" \
  "$engine" --threads "${ORVIK_SOAK_THREADS:-2}" -- "$minutes" "$peers"
