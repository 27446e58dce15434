#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer (ASan + UBSan) into
# build-fuzz/ and runs each for the given number of seconds (default 60),
# starting from its seeds in fuzz/corpus/<target>/. Prints executions and
# coverage per target; fails on the first crash.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVIK_FUZZ=ON -DORVIK_WITH_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build-fuzz --target fuzz_all
targets=$(cmake --build build-fuzz --target help | sed -n 's/^\([a-z0-9_]*_fuzz\): .*/\1/p')
mkdir -p build-fuzz/corpus
for t in $targets; do
  work=build-fuzz/corpus/$t
  mkdir -p "$work"
  seeds=fuzz/corpus/$t
  [ -d "$seeds" ] || seeds=""
  echo "fuzz: $t for ${seconds}s"
  build-fuzz/fuzz/$t -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
    "$work" $seeds 2>build-fuzz/$t.log || { tail -40 build-fuzz/$t.log; exit 1; }
  grep -E '^stat::number_of_executed_units|cov:' build-fuzz/$t.log | tail -2
done
