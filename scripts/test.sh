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

# The test programs marked SANITIZE in tests/CMakeLists.txt (their labels are in
# sanitizer-labels.txt) once more under AddressSanitizer and
# UndefinedBehaviorSanitizer, in a build of their own with only the targets they need: the
# transport and its engine, the session, the C interface's pieces and the shared endpoint's
# leases, the async mutex, the readers of outside input (wire frames, JSON, tickets, coordination
# replies), the peer-to-peer endpoint, the relay client and server under attack, sessions over
# peer-to-peer connections and the endpoint between real processes in network namespaces (whose
# peers exit with the leak checker's verdict).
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
  cmake --build "$asan" --parallel "$(nproc)" --target quorvi_sanitizer_tests
  cd "$asan"
  # A job per core: the sanitizers make these tests CPU-bound.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    ctest --output-on-failure --no-tests=error --parallel "$(nproc)" --timeout 900 -L "$(cat sanitizer-labels.txt)" \
    -E 'KeepAlive|FloodOfInitialsCostsBoundedMemory|FloodOnAnAttemptEndpoint|ControlLoopsTest\.MediaQueuesRefuseBeyondTheirCapacity|LifecycleTest\.AnExitWithoutDestroySavesWhatOnlyMemoryHeld'
fi
