#!/usr/bin/env bash
# The unit tests built and run once more under sanitizers, for the test command:
# AddressSanitizer + UndefinedBehaviorSanitizer over the unit tests of the
# areas in asan_tests (build-asan/); ThreadSanitizer over the tests that run
# several threads at once (build-tsan/): the synchronisations beside the
# download counter, the swarms on a multi-threaded run time (many peers at
# once) and the engine with its log channel full, in unit tests and against
# js-libp2p peers. Only those executables are built, without the window.
# Exits non-zero on the first failing step.
# Usage: scripts/sanitize.sh [asan|tsan]...   (both when no argument)
set -euo pipefail
cd "$(dirname "$0")/.."

# Entries: an area (every test executable of it) or one test executable.
asan_tests=(base json share net p2p)
# The other net and p2p unit tests drive everything from one thread: nothing
# for TSan there, and its slowdown trips their short protocol time-outs.
tsan_tests=(share
  net_swarm_test net_swarm_threads_test net_network_thread_test net_run_queue_executor_test
  p2p_engine_test p2p_engine_threads_test p2p_file_transfer_swarm_test)
# Interop tests run once more with our programs built under TSan, js-libp2p
# peers against them: the engine (on its network thread, its log reader on
# others) serving blocks and holding back with its log channel full, and the
# block node's swarm on four threads. They need the npm
# packages (scripts/setup.sh).
tsan_interop_programs=(orvik_engine_node block_node)
tsan_interop_tests=(engine_blocks engine_back_pressure file_transfer)
jobs=$(nproc)

# As in scripts/test.sh: in a network namespace of its own with only loopback
# (as root, where the kernel allows it), so that the engines discover and dial
# nothing beyond this machine.
isolated() {
  if [ "$(id -u)" -eq 0 ] && unshare --net true 2>/dev/null; then
    unshare --net -- sh -c 'ip link set lo up && exec "$@"' sh "$@"
  else
    "$@"
  fi
}

# Test executables named by the entries in $selection, as the build folder's
# target list names them.
test_targets() {
  local pattern=() entry
  for entry in "${selection[@]}"; do
    case $entry in
      *_test) pattern+=("$entry") ;;
      *) pattern+=("${entry}_[a-z0-9_]*_test") ;;
    esac
  done
  cmake --build "$1" --target help | sed -n 's/^\([a-z0-9]*_[a-z0-9_]*_test\):.*/\1/p' |
    grep -E "^($(IFS='|'; echo "${pattern[*]}"))\$" | sort -u
}

# run_one <name> <build folder> <ORVIK_SANITIZE value> <entry>...
run_one() {
  local name=$1 dir=$2 flags=$3
  shift 3
  local selection=("$@")
  local start=$SECONDS
  echo "sanitize: $name: configuring and building $dir"
  cmake -S . -B "$dir" -G Ninja -DORVIK_WITH_GUI=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DORVIK_SANITIZE=$flags" >/dev/null
  local targets areas
  mapfile -t targets < <(test_targets "$dir")
  if [ ${#targets[@]} -eq 0 ]; then
    echo "sanitize: $name: no test targets found" >&2
    return 1
  fi
  cmake --build "$dir" -j "$jobs" --target "${targets[@]}" >/dev/null
  local built=$SECONDS
  # The areas of the built executables; ctest run inside an area's build
  # folder runs that area's tests only, and the executables left unbuilt there
  # show as <target>_NOT_BUILT, skipped.
  mapfile -t areas < <(printf '%s\n' "${targets[@]}" | cut -d_ -f1 | sort -u)
  echo "sanitize: $name: running ${targets[*]}"
  for area in "${areas[@]}"; do
    ctest --test-dir "$dir/tests/$area" -E '_NOT_BUILT$' --output-on-failure -j "$jobs" --timeout 600 \
      >"$dir/ctest-$area.log" 2>&1 || {
      cut -c1-2000 "$dir/ctest-$area.log"
      echo "sanitize: $name: $area tests failed" >&2
      return 1
    }
    tail -n 3 "$dir/ctest-$area.log" | grep -E 'tests passed|Total Test time' || true
  done
  echo "sanitize: $name: build $((built - start)) s, tests $((SECONDS - built)) s"
}

# run_interop <name> <build folder>: the tsan_interop_tests with the
# tsan_interop_programs built in that folder.
run_interop() {
  local name=$1 dir=$2
  local start=$SECONDS
  cmake --build "$dir" -j "$jobs" --target "${tsan_interop_programs[@]}" >/dev/null
  local built=$SECONDS
  local pattern
  pattern="^interop\\.($(IFS='|'; echo "${tsan_interop_tests[*]}"))\$"
  echo "sanitize: $name: running interop ${tsan_interop_tests[*]}"
  isolated ctest --test-dir "$dir/tests/interop" -R "$pattern" --no-tests=error --output-on-failure -j "$jobs" \
    --timeout 600 >"$dir/ctest-interop.log" 2>&1 || {
    cut -c1-2000 "$dir/ctest-interop.log"
    echo "sanitize: $name: interop tests failed" >&2
    return 1
  }
  tail -n 3 "$dir/ctest-interop.log" | grep -E 'tests passed|Total Test time' || true
  echo "sanitize: $name: interop build $((built - start)) s, tests $((SECONDS - built)) s"
}

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=0:strict_string_checks=1:detect_stack_use_after_return=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"

modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(asan tsan)
for mode in "${modes[@]}"; do
  case $mode in
    asan) run_one asan build-asan "address;undefined" "${asan_tests[@]}" ;;
    tsan)
      run_one tsan build-tsan thread "${tsan_tests[@]}"
      run_interop tsan build-tsan
      ;;
    *) echo "sanitize: unknown mode $mode (asan or tsan)" >&2; exit 2 ;;
  esac
done
