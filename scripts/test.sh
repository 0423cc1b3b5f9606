#!/usr/bin/env bash
# Installs what is needed, builds everything and runs every test.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"
build=${QUORVI_BUILD_DIR:-$root/build}
cd "$build"
ctest --output-on-failure --parallel "$(nproc)" --timeout 600

# The transport tests (the QUIC engine and the LAN transport on it) once more under
# AddressSanitizer and UndefinedBehaviorSanitizer, in a build of their own with only the targets
# they need. The minute-long keep-alive cases run in the main suite only, and so does the flood's
# resident-memory bounds (also of the flood on an attempt endpoint), which the sanitizer's redzones and freed-memory quarantine would distort.
# QUORVI_SKIP_SANITIZER_TESTS=1 skips this part.
if [[ "${QUORVI_SKIP_SANITIZER_TESTS:-0}" != 1 ]]; then
  asan=${QUORVI_ASAN_BUILD_DIR:-$root/build-asan}
  cmake -S "$root" -B "$asan" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_SANITIZE=ON \
    -DQUORVI_BUILD_BENCH=OFF >/dev/null
  # One build of all the sanitizer targets, so that their objects compile side by side.
  cmake --build "$asan" --parallel "$(nproc)" \
    --target quorvi_transport_tests quorvi_quic_peer quorvi_session_tests quorvi_ffi_tests quorvi_async_tests \
    quorvi_protocol_tests quorvi_wan_tests quorvi_p2p_tests quorvi_relay_client_tests quorvi-relay quorvi_relay_tests \
    quorvi_p2p_session_tests quorvi_p2p_e2e_tests quorvi_p2p_peer
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    timeout 900 "$asan/tests/quorvi_transport_tests" --gtest_filter='-*KeepAlive*:*FloodOfInitialsCostsBoundedMemory*:*FloodOnAnAttemptEndpoint*' --gtest_brief=1
  # The peer session's tests: every task, queue and timer of an ended session must be gone.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
    timeout 600 "$asan/tests/quorvi_session_tests" --gtest_brief=1 \
    --gtest_filter='-ControlLoopsTest.MediaQueuesRefuseBeyondTheirCapacity'
  # (That one counts a media queue's fill against a sender that drains it; under the sanitizer's
  # slowdown the sender drains first. It runs in the main suite.)
  # The C interface's pieces (event JSON, JSON lists, texts) and the shared endpoint's leases.
  # (One case exits a process on purpose without destroying its runtime, to see the identity saved
  # at exit; the leak checker counts what that runtime held. It runs in the main suite.)
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 300 "$asan/tests/quorvi_ffi_tests" --gtest_brief=1 \
    --gtest_filter='-LifecycleTest.AnExitWithoutDestroySavesWhatOnlyMemoryHeld'
  # The async mutex: hand-overs, cancellations and grants dropped unrun.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 120 "$asan/tests/quorvi_async_tests" --gtest_brief=1
  # The readers of outside input: wire frames, JSON, tickets, coordination replies.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 300 "$asan/tests/quorvi_protocol_tests" --gtest_brief=1
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 300 "$asan/tests/quorvi_wan_tests" --gtest_brief=1
  # The peer-to-peer endpoint (sealed messages and packet layer as outsiders see them), the relay
  # client against real and hostile relays, and the relay server under attack.
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 300 "$asan/tests/quorvi_p2p_tests" --gtest_brief=1
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 600 "$asan/tests/quorvi_relay_client_tests" --gtest_brief=1
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 600 "$asan/tests/quorvi_relay_tests" --gtest_brief=1
  # Sessions and handshakes over peer-to-peer connections, and the endpoint between real
  # processes behind NAT routers in network namespaces (peers exit with the leak checker's verdict).
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 600 "$asan/tests/quorvi_p2p_session_tests" --gtest_brief=1
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 timeout 900 "$asan/tests/quorvi_p2p_e2e_tests" --gtest_brief=1
fi

# The diagnose command across network namespaces with quorvi-cli itself built with the
# sanitizers: the net test starts its build's quorvi-cli as client and host. Each process writes a
# sanitizer report to a file of its own (the children's output is otherwise only the test's), and
# any report fails the run. QUORVI_SKIP_SANITIZER_TESTS=1 skips this part too.
if [[ "${QUORVI_SKIP_SANITIZER_TESTS:-0}" != 1 ]]; then
  asan_cli_build=${QUORVI_ASAN_BUILD_DIR:-$root/build-asan}
  cmake -S "$root" -B "$asan_cli_build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_SANITIZE=ON \
    -DQUORVI_BUILD_BENCH=OFF >/dev/null
  cmake --build "$asan_cli_build" --parallel "$(nproc)" --target quorvi_session_net_tests quorvi-cli
  sanitizer_reports=$(mktemp -d)
  diagnose_status=0
  ASAN_OPTIONS="log_path=$sanitizer_reports/asan" \
    UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:log_path=$sanitizer_reports/ubsan" \
    timeout 600 "$asan_cli_build/tests/quorvi_session_net_tests" --gtest_filter='DiagnoseCommandNetTest.*' \
    --gtest_brief=1 || diagnose_status=$?
  if compgen -G "$sanitizer_reports/*" >/dev/null; then
    cat "$sanitizer_reports"/* >&2
    diagnose_status=1
  fi
  rm -rf "$sanitizer_reports"
  [[ $diagnose_status == 0 ]]
fi
