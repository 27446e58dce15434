#!/usr/bin/env bash
# Builds every fuzz target with clang's libFuzzer (ASan + UBSan) into
# build-fuzz/ and runs each, one after the other on one core, for the given
# number of seconds, starting from its seeds in fuzz/corpus/<target>/ and the
# corpus earlier runs grew in build-fuzz/corpus/<target>/. Prints one row per
# target: executions (total and per second), coverage reached (libFuzzer's
# final "cov:" edges and "ft:" features), corpus size and peak memory.
#
# Usage: fuzz/run.sh [seconds, default 60] [target...]
#   fuzz/run.sh 5                  what the test command runs: a few seconds each
#   fuzz/run.sh 60                 the campaign: every target for a minute
#   fuzz/run.sh 300 yamux_fuzz     one target for longer
# A crash, leak, sanitizer report or a unit slower than ORVIK_FUZZ_UNIT_TIMEOUT
# seconds (default 10) fails that target: its log's last lines (the stack) are
# printed, the input is kept as build-fuzz/crashes/<target>-<kind>-<sha1>, and
# the other targets still run; the script then exits 1. Replay an input with
#   build-fuzz/fuzz/<target> build-fuzz/crashes/<file>
# Full logs: build-fuzz/<target>.log.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
unit_timeout=${ORVIK_FUZZ_UNIT_TIMEOUT:-10}
mkdir -p build-fuzz/corpus build-fuzz/crashes
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DORVIK_FUZZ=ON -DORVIK_WITH_GUI=OFF \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >build-fuzz/configure.log 2>&1 || { cat build-fuzz/configure.log; exit 1; }
cmake --build build-fuzz --target fuzz_all >build-fuzz/build.log 2>&1 || { tail -60 build-fuzz/build.log; exit 1; }
if [ $# -gt 0 ]; then
  targets="$*"
else
  targets=$(cat build-fuzz/fuzz/fuzz_targets.txt)  # written by fuzz/CMakeLists.txt
fi

# The value after `key:` on the last status line that has it ("#N DONE cov: ...").
status_field() { grep -E '^#[0-9]+' "$1" | grep -oE "$2: [0-9]+" | tail -1 | sed 's/.*: //'; }
final_stat() { sed -n "s/^stat::$2: *//p" "$1" | tail -1; }

printf 'fuzz: %d s per target, one at a time\n' "$seconds"
printf '%-22s %12s %10s %7s %7s %8s %7s %8s  %s\n' target executions 'exec/s' cov ft corpus new 'rss MB' result
failed=()
for t in $targets; do
  work=build-fuzz/corpus/$t
  log=build-fuzz/$t.log
  mkdir -p "$work"
  seeds=fuzz/corpus/$t
  [ -d "$seeds" ] || seeds=""
  result=ok
  build-fuzz/fuzz/$t -max_total_time="$seconds" -print_final_stats=1 -rss_limit_mb=2048 \
    -timeout="$unit_timeout" -artifact_prefix="build-fuzz/crashes/$t-" \
    "$work" $seeds >"$log" 2>&1 || result=FAILED
  printf '%-22s %12s %10s %7s %7s %8s %7s %8s  %s\n' "$t" \
    "$(final_stat "$log" number_of_executed_units)" "$(final_stat "$log" average_exec_per_sec)" \
    "$(status_field "$log" cov)" "$(status_field "$log" ft)" "$(status_field "$log" corp)" \
    "$(final_stat "$log" new_units_added)" "$(final_stat "$log" peak_rss_mb)" "$result"
  if [ "$result" != ok ]; then
    failed+=("$t")
    # From the first sanitizer or libFuzzer report on: the kind, the stack and
    # where the input went.
    awk '/ERROR|runtime error|Sanitizer/ { on = 1 }
         /^stat::/ { next }
         on && n++ < 80 { print; if (/Test unit written/) shown = 1; next }
         /Test unit written/ && !shown { print; shown = 1 }' "$log" | sed 's/^/    /'
  fi
done
if [ ${#failed[@]} -gt 0 ]; then
  echo "fuzz: FAILED: ${failed[*]} (inputs in build-fuzz/crashes/, logs in build-fuzz/<target>.log)"
  exit 1
fi
