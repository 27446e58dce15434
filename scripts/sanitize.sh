#!/usr/bin/env bash
# The tests run once more under sanitizers, for the test command. CTest labels,
# set beside the tests (tests/<area>/CMakeLists.txt, tests/interop/*.cmake),
# say which:
#   asan          the unit tests of json, share, net and p2p, under
#                 AddressSanitizer + UndefinedBehaviorSanitizer (build-asan/);
#   tsan          the unit tests that run several threads at once, under
#                 ThreadSanitizer (build-tsan/);
#   tsan_interop  interop tests, js-libp2p peers against our programs built
#                 under ThreadSanitizer (build-tsan/; they need the npm
#                 packages, scripts/setup.sh).
# Each build folder is made without the window, and only what the labelled
# tests run is built in it. Exits non-zero on the first failing step.
# Usage: scripts/sanitize.sh [asan|tsan]...   (both when no argument)
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/lib/shell_helpers.sh
jobs=$(nproc)

# configure <name> <build folder> <ORVIK_SANITIZE value>
configure() {
  echo "sanitize: $1: configuring $2"
  cmake -S . -B "$2" -G Ninja -DORVIK_WITH_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DORVIK_SANITIZE=$3" >/dev/null
}

# run_label <build folder> <label> [command...]: builds what the tests labelled
# <label> run (as CTest lists them, scripts/lib/test_programs.mjs), then runs
# those tests, through the command when one is given.
run_label() {
  local dir=$1 label=$2
  shift 2
  local start=$SECONDS list targets
  # (CTest complains on stderr of each executable not built yet.)
  list=$(ctest --test-dir "$dir" -N -L "^$label\$" --show-only=json-v1 2>"$dir/ctest-$label-list.log" |
    node scripts/lib/test_programs.mjs "$dir") || {
    cat "$dir/ctest-$label-list.log" >&2
    return 1
  }
  if [ -z "$list" ]; then
    echo "sanitize: $label: no tests carry this label" >&2
    return 1
  fi
  mapfile -t targets <<<"$list"
  echo "sanitize: $label: building ${targets[*]}"
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >/dev/null
  local built=$SECONDS
  echo "sanitize: $label: running ctest -L '^$label\$'"
  "$@" ctest --test-dir "$dir" -L "^$label\$" --no-tests=error --output-on-failure -j "$jobs" --timeout 600 \
    >"$dir/ctest-$label.log" 2>&1 || {
    cut -c1-2000 "$dir/ctest-$label.log"
    echo "sanitize: $label: tests failed" >&2
    return 1
  }
  grep -E 'tests passed|Total Test time' "$dir/ctest-$label.log" || true
  echo "sanitize: $label: build $((built - start)) s, tests $((SECONDS - built)) s"
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(asan tsan)
for mode in "${modes[@]}"; do
  case $mode in
    asan)
      configure asan build-asan "address;undefined"
      run_label build-asan asan
      ;;
    tsan)
      configure tsan build-tsan thread
      run_label build-tsan tsan
      # In a network namespace of its own with only loopback (as in
      # scripts/test.sh), so that the engines discover and dial nothing
      # beyond this machine.
      run_label build-tsan tsan_interop isolated
      ;;
    *) echo "sanitize: unknown mode $mode (asan or tsan)" >&2; exit 2 ;;
  esac
done
