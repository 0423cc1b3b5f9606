#!/usr/bin/env bash
# The LAN demo: a host and a client, each in a network namespace of its own on one LAN bridge
# (tests/net/netns_topology.py), both quorvi-cli on the core's C interface, with fresh identities.
# The client finds the host by multicast DNS, connects with the host's PIN, asks for its
# applications, drops a file on it, takes ten video frames and leaves; Ctrl-C stops the host.
# The namespaces are removed afterwards, and nothing leaves them. Needs root (for namespaces).
#
#   ./scripts/lan-demo.sh <quorvi-cli>     (./scripts/run.sh demo builds and runs it)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -ne 1 ]]; then
  echo "usage: $0 <quorvi-cli>" >&2
  exit 2
fi
cli=$(realpath "$1")

if [[ -z ${QUORVI_NETNS_HOST:-} ]]; then
  if [[ $(id -u) -ne 0 ]]; then
    echo "the LAN demo needs root for its network namespaces (try: sudo $0 $cli)" >&2
    exit 1
  fi
  spec='{"nodes": {"host": {"links": {"lan": ["10.96.0.2/24"]}}, "client": {"links": {"lan": ["10.96.0.3/24"]}}}}'
  echo "== a LAN of two namespaces: host 10.96.0.2, client 10.96.0.3"
  exec /usr/bin/python3 "$root/tests/net/netns_topology.py" run "$spec" -- "$0" "$cli"
fi

# Inside the topology: QUORVI_NETNS_HOST and QUORVI_NETNS_CLIENT name the namespaces.
export QUORVI_MDNS_INTERFACES=lan
# shellcheck source=scripts/demo-workdir.sh
source "$root/scripts/demo-workdir.sh"
in_client() { ip netns exec "$QUORVI_NETNS_CLIENT" "$@"; }

echo "== host: quorvi-cli host --port 0 (a free port and a new PIN)"
# Started directly (not through a function, whose subshell would take the Ctrl-C below): `ip
# netns exec` becomes the host itself, so $! is the host's process.
# Received files go to an inbox in the demo's own directory.
mkdir -m 700 "$tmp/host-runtime"
XDG_RUNTIME_DIR=$tmp/host-runtime ip netns exec "$QUORVI_NETNS_HOST" "$cli" host --port 0 --config-dir "$tmp/host" \
  >"$tmp/host.log" 2>&1 &
host_pid=$!
pin=
for _ in $(seq 100); do
  pin=$(sed -n 's/.*] access PIN \(.*\)$/\1/p' "$tmp/host.log")
  [[ -n $pin ]] && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
sed 's/^/host   | /' "$tmp/host.log"
if [[ -z $pin ]]; then
  echo "the host did not start"
  exit 1
fi
port=$(sed -n 's/.*host listening on port \([0-9]*\) .*/\1/p' "$tmp/host.log")

set +o pipefail
echo "== client: quorvi-cli peers (multicast DNS discovery)"
in_client "$cli" peers --config-dir "$tmp/client" --seconds 15 --until-found | sed 's/^/client | /'
peers_status=${PIPESTATUS[0]}

echo "== client: quorvi-cli connect 10.96.0.2:$port --pin $pin --apps --file hello.txt --frames 10"
echo "a file from the client, $(date -u +%FT%TZ)" >"$tmp/hello.txt"
in_client "$cli" connect "10.96.0.2:$port" --pin "$pin" --config-dir "$tmp/client" --apps --file "$tmp/hello.txt" \
  --frames 10 | sed 's/^/client | /'
client_status=${PIPESTATUS[0]}

echo "== host: Ctrl-C stops it"
kill -INT "$host_pid"
host_status=0
wait "$host_pid" || host_status=$?
host_pid=
sed 's/^/host   | /' "$tmp/host.log" | tail -n +4
echo "== the file as the host received it"
cat "$tmp"/host-runtime/quorvi-inbox/*/hello.txt | sed 's/^/host   | /'
echo "== exit statuses: peers $peers_status, client $client_status, host $host_status (0 each)"
[[ $peers_status -eq 0 && $client_status -eq 0 && $host_status -eq 0 ]]
