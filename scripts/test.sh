#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${QUORVI_BUILD_DIR:-$root/build}
jobs=$("$root/scripts/test-jobs.sh")
cd "$build"
ctest --output-on-failure --no-tests=error --parallel "$jobs" --timeout 600

# The test programs marked SANITIZE in tests/CMakeLists.txt once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build of their own with only the targets they need: the
# transport and its engine, the session, the C interface's pieces and the shared endpoint's
# leases, the async mutex, the readers of outside input (wire frames, JSON, tickets, coordination
# replies), the peer-to-peer endpoint, the relay client and server under attack, sessions over
# peer-to-peer connections and the endpoint between real processes in network namespaces (whose
# peers exit with the leak checker's verdict), and the application's bridge: over its stand-in
# core, and over the real core with bridge_peer processes in a private network.
# Left to the main suite, since the sanitizer distorts what they measure:
# - the minute-long keep-alive cases;
# - the resident-memory bounds of the Initial floods, which redzones and the freed-memory
#   quarantine inflate;
# - a media queue's fill counted against a sender that drains it (under the sanitizer's slowdown
#   the sender drains first);
# - the process that exits on purpose without destroying its runtime, to see the identity saved
#   at exit (the leak checker counts what that runtime held).
# QUORVI_SKIP_SANITIZER_TESTS=1 skips this part.
if [[ "${QUORVI_SKIP_SANITIZER_TESTS:-0}" != 1 ]]; then
  asan=${QUORVI_ASAN_BUILD_DIR:-$root/build-asan}
  cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_SANITIZE=ON \
    -DQUORVI_BUILD_BENCH=OFF >/dev/null
  # quorvi_session_net_tests and its quorvi-cli: the diagnose command's net test at the end.
  cmake --build "$asan" --parallel "$(nproc)" --target quorvi_sanitizer_tests quorvi_session_net_tests
  # Each program runs whole, in one process, a program per core at a time: a process per test
  # would pay the sanitizer's start-up (its shadow memory) for each of some 800 tests. A failed
  # program's output is printed; every program's ends with its GoogleTest summary.
  exclude='-*KeepAlive*:*FloodOfInitialsCostsBoundedMemory*:*FloodOnAnAttemptEndpoint*'
  exclude+=':ControlLoopsTest.MediaQueuesRefuseBeyondTheirCapacity:LifecycleTest.AnExitWithoutDestroySavesWhatOnlyMemoryHeld'
  logs=$(mktemp -d /tmp/quorvi-sanitizer.XXXXXX)
  export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 QUORVI_SANITIZER_LOGS=$logs QUORVI_SANITIZER_EXCLUDE=$exclude
  # sanitizer-programs.txt: one program a line. Every program runs; any failure fails the whole.
  if ! (cd "$asan/tests" && xargs -P "$(nproc)" -I{} sh -c \
      'if timeout 900 ./{} --gtest_brief=1 --gtest_filter="$QUORVI_SANITIZER_EXCLUDE" >"$QUORVI_SANITIZER_LOGS/{}.log" 2>&1;
       then echo "sanitizer run passed: {} ($(grep -E "^\[==========\]" "$QUORVI_SANITIZER_LOGS/{}.log" | tail -1))";
       else echo "sanitizer run FAILED: {}"; cat "$QUORVI_SANITIZER_LOGS/{}.log"; exit 1; fi' \
      <"$asan/sanitizer-programs.txt"); then
    echo "sanitizer runs failed" >&2
    exit 1
  fi

  # The diagnose command across network namespaces with quorvi-cli itself built with the
  # sanitizers: the net test starts its build's quorvi-cli as client and host. Each process writes
  # a sanitizer report to a file of its own (the children's output is otherwise only the test's),
  # and any report fails the run.
  sanitizer_reports=$(mktemp -d)
  diagnose_status=0
  ASAN_OPTIONS="log_path=$sanitizer_reports/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$sanitizer_reports/ubsan" \
    timeout 600 "$asan/tests/quorvi_session_net_tests" --gtest_filter='DiagnoseCommandNetTest.*' \
    --gtest_brief=1 || diagnose_status=$?
  if compgen -G "$sanitizer_reports/*" >/dev/null; then
    cat "$sanitizer_reports"/* >&2
    diagnose_status=1
  fi
  rm -rf "$sanitizer_reports"
  [[ $diagnose_status == 0 ]]

  # The application's bridge under ThreadSanitizer: its stand-in-core tests (callbacks from eight
  # threads while closures are swapped and bridges made and destroyed), in a build of their own
  # that compiles only what they need (no core). Without precompiled headers: making them would
  # cost more than the few files they would serve save.
  tsan=${QUORVI_TSAN_BUILD_DIR:-$root/build-tsan}
  cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_SANITIZE_THREAD=ON \
    -DQUORVI_BUILD_BENCH=OFF -DQUORVI_PCH=OFF >/dev/null
  cmake --build "$tsan" --parallel "$(nproc)" --target quorvi_app_bridge_tests
  TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp" \
    timeout 900 "$tsan/tests/quorvi_app_bridge_tests" --gtest_brief=1
fi
