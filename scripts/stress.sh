#!/usr/bin/env bash
# Runs the ctest suite ROUNDS times (default 5) on a loaded machine, to find tests that depend on
# timing: as many test jobs as scripts/test.sh runs, plus one busy loop for every second core for
# the length of each round (each loop ends by itself at the round's time limit at the latest).
# Prints every test that failed or timed out, with its output, and a line per round with its time.
#
#   scripts/stress.sh [ROUNDS]
#
# QUORVI_TEST_BUILD_DIR: the build to test, the sanitizer build scripts/test.sh runs the suite in
#   (default build-asan/; it is built first). A sanitizer report from any process fails its round.
# QUORVI_STRESS_REPEAT: runs of each test within a round, stopping at its first failure
#   (ctest --repeat until-fail:N; default 1).
# QUORVI_STRESS_FILTER: a ctest -R regular expression, to stress a part of the suite.
# Exit status: 0 when every round passed, 1 otherwise.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
rounds=${1:-5}
repeat=${QUORVI_STRESS_REPEAT:-1}
build=${QUORVI_TEST_BUILD_DIR:-$root/build-asan}
cores=$(nproc)
jobs=$("$root/scripts/test-jobs.sh")
busy=$(((cores + 1) / 2))
round_limit=${QUORVI_STRESS_ROUND_LIMIT:-3600}
if ! [[ $rounds =~ ^[1-9][0-9]*$ ]]; then
  echo "usage: scripts/stress.sh [ROUNDS]" >&2
  exit 2
fi

QUORVI_BUILD_DIR=$build "$root/scripts/build.sh" -DQUORVI_SANITIZE=ON -DQUORVI_BUILD_BENCH=OFF -DQUORVI_TEST_HOOKS=ON || exit 1
logs=$(mktemp -d /tmp/quorvi-stress.XXXXXX)
filter=()
[[ -n "${QUORVI_STRESS_FILTER:-}" ]] && filter=(-R "$QUORVI_STRESS_FILTER")

busy_pids=()
stop_busy() {
  for pid in "${busy_pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${busy_pids[@]}"; do wait "$pid" 2>/dev/null; done
  busy_pids=()
}
trap stop_busy EXIT

failed_rounds=0
summary=()
for ((r = 1; r <= rounds; r++)); do
  for ((i = 0; i < busy; i++)); do
    timeout "$round_limit" bash -c 'while :; do :; done' &
    busy_pids+=($!)
  done
  start=$(date +%s)
  source "$root/scripts/sanitizer-env.sh" "$logs/round-$r.sanitizer"
  (cd "$build" && timeout "$round_limit" ctest --parallel "$jobs" --timeout 600 \
    --repeat "until-fail:$repeat" "${filter[@]}" --output-on-failure >"$logs/round-$r.out" 2>&1)
  status=$?
  quorvi_sanitizer_verdict 2>"$logs/round-$r.reports" || status=1
  took=$(($(date +%s) - start))
  stop_busy
  cp "$build/Testing/Temporary/LastTestsFailed.log" "$logs/round-$r.failed" 2>/dev/null || : >"$logs/round-$r.failed"
  [[ $status -eq 0 ]] && rm -f "$logs/round-$r.failed" && : >"$logs/round-$r.failed"
  tally=$(grep -E '^[0-9]+% tests passed' "$logs/round-$r.out" || echo "ctest ended with status $status")
  summary+=("round $r: ${took} s, $tally")
  if [[ $status -ne 0 ]]; then
    failed_rounds=$((failed_rounds + 1))
    echo "=== round $r: failed or timed out ==="
    # The list of failures, then each failed test's output as ctest printed it after its result.
    sed -n '/The following tests FAILED/,$p' "$logs/round-$r.out"
    while IFS=: read -r _ name; do
      [[ -z "$name" ]] && continue
      echo "--- output of $name ---"
      awk -v name="$name" '
        index($0, ": " name " ") && $0 ~ /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { on = 1; print; next }
        /^ *[0-9]+\/[0-9]+ Test +#[0-9]+: / { on = 0 }
        on && !/^ +Start +[0-9]+: / { print }' "$logs/round-$r.out" | tail -n 400
    done <"$logs/round-$r.failed"
    [[ -s "$logs/round-$r.reports" ]] && tail -n 400 "$logs/round-$r.reports"
  fi
done

echo "=== stress: $rounds round(s), $jobs test jobs and $busy busy loop(s) on $cores cores ==="
printf '%s\n' "${summary[@]}"
echo "logs: $logs"
[[ $failed_rounds -eq 0 ]]
