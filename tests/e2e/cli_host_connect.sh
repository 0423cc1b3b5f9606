#!/usr/bin/env bash
# quorvi-cli host and connect over loopback: the loopback demo passes and says what happened;
# Ctrl-C on either side ends the session and exits 0; bad command lines exit 2. Multicast DNS
# serves no interface here.
# Usage: cli_host_connect.sh <quorvi-cli> <loopback-demo.sh>
set -uo pipefail
cli=$1
demo=$2
failures=0
export QUORVI_MDNS_INTERFACES=quorvi-test-none
tmp=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill -9 "$p" 2>/dev/null; wait "$p" 2>/dev/null; done
  rm -rf "$tmp"
}
trap cleanup EXIT

check() {  # check <description> <file> <fixed text expected in it>
  if ! grep -qF -- "$3" "$2"; then
    echo "FAIL: $1: no \"$3\" in:"
    sed 's/^/  /' "$2"
    failures=$((failures + 1))
  fi
}
status_is() {  # status_is <description> <status> <expected>
  if [[ $2 -ne $3 ]]; then
    echo "FAIL: $1: exit status $2, want $3"
    failures=$((failures + 1))
  fi
}
wait_for() {  # wait_for <file> <fixed text>: up to 10 s
  for _ in $(seq 100); do grep -qF -- "$2" "$1" && return 0; sleep 0.1; done
  return 1
}
run_within() {  # run_within <seconds> <description> <command...>: its status; a failure when it runs longer
  local secs=$1 what=$2
  shift 2
  timeout --kill-after=5 "$secs" "$@"
  local status=$?
  if ((status == 124 || status == 137)); then
    echo "FAIL: waited $secs s for $what"
    failures=$((failures + 1))
  fi
  return $status
}
wait_within() {  # wait_within <seconds> <description> <pid>: the background job's status; killed and a failure when it runs longer
  local secs=$1 what=$2 pid=$3
  for _ in $(seq $((secs * 10))); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return
    fi
    sleep 0.1
  done
  echo "FAIL: waited $secs s for $what"
  failures=$((failures + 1))
  kill -9 "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null
  return 124
}

run_within 300 "the loopback demo" "$demo" "$cli" >"$tmp/demo.log" 2>&1
status_is "demo" $? 0
check "demo admission" "$tmp/demo.log" 'client | '
check "demo admission" "$tmp/demo.log" '] status: connected to host: '
check "demo listening" "$tmp/demo.log" '] status: host listening on port '
check "demo app list" "$tmp/demo.log" '"type":"list_apps_resp","apps":[{"bundle_id":"com.quorvi.demo.editor"'
check "demo frames" "$tmp/demo.log" '3 frames from the host, closing the session'
check "demo close" "$tmp/demo.log" '] status: client disconnected'
check "demo refusal" "$tmp/demo.log" 'status: connect failed: 设备代码不存在或访问密码错误'
check "demo stop" "$tmp/demo.log" '] stopped'

# A host stopped with Ctrl-C while a client is connected; then a client stopped with Ctrl-C.
start_host() {  # start_host <log>: sets host_pid and address
  "$cli" host --port 0 --pin 1357 --config-dir "$tmp/host" >"$1" 2>&1 &
  host_pid=$!
  pids+=("$host_pid")
  wait_for "$1" "access PIN" || { echo "FAIL: host did not start"; cat "$1"; exit 1; }
  address=127.0.0.1:$(sed -n 's/.*host listening on port \([0-9]*\) .*/\1/p' "$1")
}
start_client() {  # start_client <log> <connect flags...>: sets client_pid once it has a frame
  local log=$1
  shift
  "$cli" connect "$address" "$@" --config-dir "$tmp/client" >"$log" 2>&1 &
  client_pid=$!
  pids+=("$client_pid")
  wait_for "$log" "video: window 1" || echo "FAIL: no frame: connect $*"
}
# The host's stand-in media: two windows and PCM audio.
start_host "$tmp/host0.log"
start_client "$tmp/client0.log" --pin 1357
wait_for "$tmp/client0.log" "video: window 2 codec 1 flags 1 640x360" || { echo "FAIL: no frame of window 2"; failures=$((failures + 1)); }
wait_for "$tmp/client0.log" "audio: codec 1 flags 0 2 channel(s) at 48000 Hz" || { echo "FAIL: no audio frame"; failures=$((failures + 1)); }
kill -INT "$client_pid" "$host_pid"
wait_within 30 "the client to end after Ctrl-C" "$client_pid"
status_is "client after Ctrl-C with the host's" $? 0
wait_within 30 "the host to end after Ctrl-C" "$host_pid"
status_is "host after Ctrl-C with the client's" $? 0

start_host "$tmp/host1.log"
start_client "$tmp/client1.log" --pin 1357
kill -INT "$host_pid"
wait_within 30 "the host to end after Ctrl-C" "$host_pid"
status_is "host after Ctrl-C" $? 0
wait_within 30 "the client to end after the host's close" "$client_pid"
status_is "client after the host's close" $? 0
check "host Ctrl-C" "$tmp/host1.log" '] stopped'
check "client sees the host's close" "$tmp/client1.log" 'status: disconnected from host'

start_host "$tmp/host2.log"
# Trusted since its first admission: no PIN needed now.
start_client "$tmp/client2.log"
kill -INT "$client_pid"
wait_within 30 "the client to end after Ctrl-C" "$client_pid"
status_is "client after Ctrl-C" $? 0
check "client Ctrl-C" "$tmp/client2.log" 'interrupted: closing the session'
wait_for "$tmp/host2.log" "client disconnected" || true
check "host sees the client's close" "$tmp/host2.log" 'status: client disconnected'
kill -INT "$host_pid"
wait_within 30 "the host to end after Ctrl-C" "$host_pid"

# A diagnosis: the stage lines in their order, then the report, and the host's session closed.
start_host "$tmp/host3.log"
run_within 120 "the diagnosis" "$cli" connect "$address" --pin 1357 --diagnose --config-dir "$tmp/diag" \
  >"$tmp/diag.log" 2>&1
status_is "connect --diagnose" $? 0
stages=$(sed -n 's/^\[[0-9:.]*\] \(stage:[a-z]*\)$/\1/p' "$tmp/diag.log" | tr '\n' ' ')
if [[ $stages != "stage:handshake stage:latency stage:bandwidth stage:summary " ]]; then
  echo "FAIL: connect --diagnose stages: $stages"
  failures=$((failures + 1))
fi
check "diagnosis report" "$tmp/diag.log" '{"ok":true,"error":"","is_live_session":false,"host_name":"'
check "diagnosis report" "$tmp/diag.log" '"probe_supported":true,'
if grep -qF "client connected:" "$tmp/host3.log"; then
  echo "FAIL: a diagnostic session was reported as a connected client"
  failures=$((failures + 1))
fi
# The same through diagnose, and a stranger with a wrong PIN: the host's refusal in a failure report,
# exit 3.
run_within 120 "diagnose" "$cli" diagnose "$address" --pin 1357 --config-dir "$tmp/diag" >"$tmp/diag2.log" 2>&1
status_is "diagnose" $? 0
check "diagnose report" "$tmp/diag2.log" '{"ok":true,"error":"","is_live_session":false,"host_name":"'
run_within 120 "diagnose with a wrong PIN" "$cli" diagnose "$address" --pin 2468 --config-dir "$tmp/stranger" \
  >"$tmp/diag3.log" 2>&1
status_is "diagnose with a wrong PIN" $? 3
check "diagnose refusal" "$tmp/diag3.log" '{"ok":false,"error":"设备代码不存在或访问密码错误","is_live_session":false,'
if grep -qF "client connected:" "$tmp/host3.log"; then
  echo "FAIL: a diagnostic session was reported as a connected client"
  failures=$((failures + 1))
fi

# Two live diagnoses one right after the other while the host sends video: one report.
run_within 120 "connect --diagnose-live=2" "$cli" connect "$address" --pin 1357 --diagnose-live=2 \
  --config-dir "$tmp/client" >"$tmp/live.log" 2>&1
status_is "connect --diagnose-live=2" $? 0
check "live diagnoses started" "$tmp/live.log" 'live diagnosis 2 of 2: quorvi_diagnose_active_session answered 0'
reports=$(grep -c '^{"ok":true,"error":"","is_live_session":true,' "$tmp/live.log")
if [[ $reports -ne 1 ]]; then
  echo "FAIL: connect --diagnose-live=2 printed $reports live report(s), want 1"
  sed 's/^/  /' "$tmp/live.log"
  failures=$((failures + 1))
fi
kill -INT "$host_pid"
wait_within 30 "the host to end after Ctrl-C" "$host_pid"

for args in "host --port 70000" "host --pin" "host extra" "connect" "connect 127.0.0.1:x" "connect a b" "host --bogus 1" \
  "connect 127.0.0.1 --diagnose --frames 3" "host --bind 127.0.0.1" "peers extra" "peers --seconds x" \
  "diagnose" "diagnose a b" "diagnose 127.0.0.1:x" "connect 127.0.0.1 --diagnose-live=0"; do
  # shellcheck disable=SC2086
  run_within 30 "quorvi-cli $args" "$cli" $args >/dev/null 2>&1
  status_is "quorvi-cli $args" $? 2
done

if ((failures)); then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
