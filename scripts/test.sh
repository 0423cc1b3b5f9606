#!/usr/bin/env bash
# Installs what is needed, builds everything under AddressSanitizer and UndefinedBehaviorSanitizer,
# and runs every test there.
#
# One build serves the whole suite: every test, every peer process it starts and every fuzz
# replay runs with the sanitizers, so a memory or undefined-behaviour fault anywhere fails the run
# (scripts/sanitizer-env.sh collects the reports of every process). The main job
# (scripts/run.sh) builds without them, in build/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
"$root/scripts/install-deps.sh"
build=${QUORVI_TEST_BUILD_DIR:-$root/build-asan}
QUORVI_BUILD_DIR=$build "$root/scripts/build.sh" -DQUORVI_SANITIZE=ON -DQUORVI_BUILD_BENCH=OFF -DQUORVI_TEST_HOOKS=ON
jobs=$("$root/scripts/test-jobs.sh")
reports=$(mktemp -d /tmp/quorvi-sanitizer.XXXXXX)
tsan_log=$(mktemp /tmp/quorvi-tsan.XXXXXX)

# The application's bridge and the dock proxies' route table under ThreadSanitizer: the bridge's
# stand-in-core tests (callbacks from the core's threads while closures are swapped and bridges
# made and destroyed) and the table's (the core's threads routing frames while windows are bound
# and proxies connect), and the proxies' connections in this process (threads forwarding to the
# clients of four proxies amid route changes and replacements; the client's own threads), in a
# build of their own that compiles only what they need (no core).
# Without precompiled headers: making them would cost more than the few files they would serve
# save. It builds and runs beside ctest, whose tests mostly wait on timers and peers; its output
# follows ctest's.
tsan=${QUORVI_TSAN_BUILD_DIR:-$root/build-tsan}
(
  set -e
  cmake -S "$root" -B "$tsan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_SANITIZE_THREAD=ON \
    -DQUORVI_BUILD_BENCH=OFF -DQUORVI_PCH=OFF >/dev/null
  cmake --build "$tsan" --parallel "$(nproc)" --target quorvi_app_bridge_tests quorvi_app_proxy_tests \
    quorvi_app_proxy_ipc_tests
  export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/tests/sanitizers/tsan.supp"
  timeout 900 "$tsan/tests/quorvi_app_bridge_tests" --gtest_brief=1
  timeout 900 "$tsan/tests/quorvi_app_proxy_tests" --gtest_brief=1
  timeout 900 "$tsan/tests/quorvi_app_proxy_ipc_tests" --gtest_brief=1 \
    --gtest_filter='ProxyIPCThreads.*:ProxyIPCClient.*:DockProxyWireCodec.*:ProxyControlJson.*'
) >"$tsan_log" 2>&1 &
tsan_pid=$!

source "$root/scripts/sanitizer-env.sh" "$reports"
status=0
(cd "$build" && ctest --output-on-failure --no-tests=error --parallel "$jobs" --timeout 600) || status=$?

tsan_status=0
wait "$tsan_pid" || tsan_status=$?
echo "== ThreadSanitizer: the application bridge's, the proxy route table's and the proxy connections' tests (build-tsan)"
cat "$tsan_log"
rm -f "$tsan_log"
if [[ $tsan_status != 0 ]]; then
  echo "ThreadSanitizer step failed ($tsan_status)" >&2
  [[ $status != 0 ]] || status=$tsan_status
fi
# Last, where a log cut in the middle still shows them.
quorvi_sanitizer_verdict || status=1
rm -rf "$reports"
exit "$status"
