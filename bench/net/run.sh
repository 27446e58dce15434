#!/usr/bin/env bash
# Connection stack benchmark, ours and js-libp2p's in the same run, on
# loopback: dial-to-usable-connection (first dial of the process, median of
# the next ones) and one stream's throughput. Prints the ratios against the
# targets: our warm dial <= 0.2 x js's, our throughput >= 3 x js's.
# Usage: bench/net/run.sh [build dir (build)] [dials (50)] [megabytes (256)]
set -euo pipefail
cd "$(dirname "$0")/../.."
build=${1:-build}
dials=${2:-50}
mb=${3:-256}
cmake --build "$build" --target net_bench >/dev/null
[ -d tests/interop/node_modules/libp2p ] || { echo "run scripts/setup.sh first"; exit 1; }
# The js script runs from a scratch folder that sees the interop tests'
# pinned packages.
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
ln -s "$(pwd)/tests/interop/node_modules" "$work/node_modules"
cp bench/net/js_bench.mjs "$work/"

ours=$("$build/bench/net_bench" "$dials" "$mb")
js=$(node --import ./tests/interop/polyfill.mjs "$work/js_bench.mjs" "$dials" "$mb")
echo "$ours"
echo "$js"
value() { printf '%s\n%s\n' "$ours" "$js" | awk -v k="$1" '$1 == k { print $2 }'; }
awk -v ow="$(value OURS_WARM_DIAL_MS)" -v jw="$(value JS_WARM_DIAL_MS)" \
    -v of="$(value OURS_FIRST_DIAL_MS)" -v jf="$(value JS_FIRST_DIAL_MS)" \
    -v ot="$(value OURS_THROUGHPUT_MBPS)" -v jt="$(value JS_THROUGHPUT_MBPS)" 'BEGIN {
  printf "first dial: ours/js = %.3f\n", of / jf
  printf "warm dial:  ours/js = %.3f (target <= 0.2) %s\n", ow / jw, (ow / jw <= 0.2 ? "met" : "NOT met")
  printf "throughput: ours/js = %.2f (target >= 3) %s\n", ot / jt, (ot / jt >= 3 ? "met" : "NOT met")
}'
