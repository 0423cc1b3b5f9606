#!/usr/bin/env bash
# A ThreadSanitizer quorvi as host, streaming to a ThreadSanitizer quorvi as client on a second
# display of this machine (tests/app/support/xenv; loopback only) amid quality, keyframe and
# congestion calls (scripts/tsan-host.py); before it, the tests of the main thread's executor (work
# posted from another thread, run on the main one), of the video window's widget (pictures from
# the render thread) and of the core's host lookups (each on a thread the sanitizer must see).
# Builds into build-tsan-host (or $QUORVI_TSAN_HOST_BUILD_DIR) with the test hook, then prints
# every report the sanitizer wrote.
#
#   ./scripts/tsan-host.sh [SECONDS]     (10 s of streaming by default)
#
# The exit status is 0 only when every step was done, both applications ended with 0 and the
# sanitizer reported nothing. Races wholly inside libraries built without the sanitizer (Qt, GLib,
# D-Bus) are suppressed in tests/sanitizers/tsan-host.supp.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVI_TSAN_HOST_BUILD_DIR:-$root/build-tsan-host}
seconds=${1:-10}
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORVI_SANITIZE_THREAD=ON \
  -DQUORVI_TEST_HOOKS=ON -DQUORVI_BUILD_BENCH=OFF -DQUORVI_PCH=OFF >/dev/null
cmake --build "$build" --parallel "${QUORVI_BUILD_JOBS:-$(nproc)}" --target quorvi_app xwin \
  quorvi_app_services_tests quorvi_app_client_video_tests quorvi_wan_tests
reports=$(mktemp -d /tmp/quorvi-tsan-host.XXXXXX)
trap 'rm -rf "$reports"' EXIT
# The sanitizer reads one suppressions file: the tests' and this run's together.
cat "$root/tests/sanitizers/tsan.supp" "$root/tests/sanitizers/tsan-host.supp" >"$reports/suppressions"
export TSAN_OPTIONS="second_deadlock_stack=1:log_path=$reports/report:suppressions=$reports/suppressions"
status=0
QT_QPA_PLATFORM=offscreen timeout 600 "$build/tests/quorvi_app_services_tests" --gtest_brief=1 \
  --gtest_filter='QtMainThreadTest.*' || status=$?
timeout 600 "$build/tests/quorvi_app_client_video_tests" --gtest_brief=1 --gtest_filter='VideoSurfaceWidget.*' ||
  status=$?
timeout 600 "$build/tests/quorvi_wan_tests" --gtest_brief=1 --gtest_filter='HostResolverTest.*' || status=$?
"$root/tests/app/support/xenv" --wm --size 1280x800 --second-display 1280x800 -- \
  /usr/bin/python3 "$root/scripts/tsan-host.py" "$build" "$seconds" || status=$?
found=0
for report in "$reports"/report.*; do
  [[ -e $report ]] || continue
  found=$((found + 1))
  echo "== $(basename "$report")"
  cat "$report"
done
echo "== ThreadSanitizer: $found report file(s)"
[[ $found -eq 0 ]] || status=1
exit "$status"
