#!/usr/bin/env bash
# quorvi-cli advertise and browse in two network namespaces joined by a bridge: the browse prints
# the advertised peer as a JSON line, then the empty list once the advertisement is withdrawn.
# Usage: cli_discovery.sh <quorvi-cli> (run by ctest; needs root, exits 77 without it).
set -euo pipefail
cli=$1
here=$(cd "$(dirname "$0")" && pwd)
[[ $(id -u) -eq 0 ]] || exit 77

spec='{"nodes": {"a": {"links": {"lan": ["10.94.0.2/24"]}}, "b": {"links": {"lan": ["10.94.0.3/24"]}}}}'
exec /usr/bin/python3 "$here/../net/netns_topology.py" run "$spec" -- bash -c '
set -euo pipefail
cli=$1
out=$(mktemp)
trap "rm -f $out" EXIT
ip netns exec "$QUORVI_NETNS_B" "$cli" browse --interface lan --seconds 20 >"$out" &
browse=$!
# The advertisement stops on SIGTERM, which withdraws it.
ip netns exec "$QUORVI_NETNS_A" "$cli" advertise --interface lan --id 5ca1ab1e-0000-4000 --name "CLI test" \
  --os linux --port 4433 --code 123456789 >/dev/null &
advertise=$!
# Waits up to 10 s for a background job to end; killed, it fails the test.
wait_within() {
  for _ in $(seq 100); do
    kill -0 "$1" 2>/dev/null || { wait "$1"; return; }
    sleep 0.1
  done
  echo "waited 10 s for $2 to end after SIGTERM"
  kill -9 "$1"
  exit 1
}
for _ in $(seq 50); do grep -q 5ca1ab1e "$out" && break; sleep 0.1; done
kill -TERM $advertise
wait_within $advertise advertise
for _ in $(seq 50); do [[ $(sed -n 2p "$out") == "[]" ]] && break; sleep 0.1; done
kill -TERM $browse
wait_within $browse browse
expected='\''[{"device_id":"5ca1ab1e-0000-4000","device_name":"CLI test","os":"linux","addresses":["10.94.0.2","fe80::'\''
head -n1 "$out" | grep -qF "$expected" || { echo "first line: $(head -n1 "$out")"; exit 1; }
head -n1 "$out" | grep -qF '\''"port":4433,"protocol_version":1,"device_code":"123456789","endpoint_id":""}]'\'' || exit 1
[[ $(sed -n 2p "$out") == "[]" ]] || { echo "second line: $(sed -n 2p "$out")"; exit 1; }
echo ok
' _ "$cli"
