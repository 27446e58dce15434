#!/usr/bin/env bash
# Builds and runs the secured-connection benchmark: the Noise XX handshake's
# CPU cost next to the raw X25519/Ed25519 operations it needs, measured in the
# same run, and the loopback set-up time of TCP + multistream + Noise.
# Usage: bench/noise/run.sh [build dir] [handshakes]
set -euo pipefail
cd "$(dirname "$0")/../.."
dir=${1:-build}
[ -f "$dir/build.ninja" ] || cmake -S . -B "$dir" -G Ninja -DORVIK_WITH_GUI=OFF >/dev/null
cmake --build "$dir" --target noise_bench >/dev/null
"$dir/bench/noise_bench" "${2:-2000}"
