#!/usr/bin/env bash
# The unit tests built and run once more under sanitizers, for the test command:
# AddressSanitizer + UndefinedBehaviorSanitizer over the unit tests of the
# areas in asan_areas (build-asan/); ThreadSanitizer over the areas whose tests run
# several threads at once: the synchronisations beside the download counter
# (build-tsan/). Only those test executables are built,
# without the window. Exits non-zero on the first failing step.
# Usage: scripts/sanitize.sh [asan|tsan]...   (both when no argument)
set -euo pipefail
cd "$(dirname "$0")/.."

asan_areas=(json share net p2p)
# The net and p2p unit tests drive everything from one thread: nothing for TSan
# there, and its slowdown trips their short protocol time-outs.
tsan_areas=(share)
jobs=$(nproc)

# Test executables of the areas in $areas, as the build folder's target list names them.
test_targets() {
  cmake --build "$1" --target help | sed -n 's/^\([a-z0-9]*_[a-z0-9_]*_test\):.*/\1/p' |
    grep -E "^($(IFS='|'; echo "${areas[*]}"))_" | sort -u
}

# run_one <name> <build folder> <ORVIK_SANITIZE value> <area>...
run_one() {
  local name=$1 dir=$2 flags=$3
  shift 3
  local areas=("$@")
  local start=$SECONDS
  echo "sanitize: $name: configuring and building $dir"
  cmake -S . -B "$dir" -G Ninja -DORVIK_WITH_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DORVIK_SANITIZE=$flags" >/dev/null
  mapfile -t targets < <(test_targets "$dir")
  if [ ${#targets[@]} -eq 0 ]; then
    echo "sanitize: $name: no test targets found" >&2
    return 1
  fi
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >/dev/null
  local built=$SECONDS
  echo "sanitize: $name: running the ${areas[*]} unit tests"
  for area in "${areas[@]}"; do
    # ctest run inside an area's build folder runs that area's tests only.
    ctest --test-dir "$dir/tests/$area" --output-on-failure -j "$jobs" --timeout 600 >"$dir/ctest-$area.log" 2>&1 || {
      cut -c1-2000 "$dir/ctest-$area.log"
      echo "sanitize: $name: $area tests failed" >&2
      return 1
    }
    tail -n 3 "$dir/ctest-$area.log" | grep -E 'tests passed|Total Test time' || true
  done
  echo "sanitize: $name: build $((built - start)) s, tests $((SECONDS - built)) s"
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(asan tsan)
for mode in "${modes[@]}"; do
  case $mode in
    asan) run_one asan build-asan "address;undefined" "${asan_areas[@]}" ;;
    tsan) run_one tsan build-tsan thread "${tsan_areas[@]}" ;;
    *) echo "sanitize: unknown mode $mode (asan or tsan)" >&2; exit 2 ;;
  esac
done
