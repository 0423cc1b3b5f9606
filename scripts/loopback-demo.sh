#!/usr/bin/env bash
# The loopback demo: a host and a client on this machine with fresh identities, both through the
# core's C interface. The client is admitted with the access password, asks for the host's
# applications, receives a few of the host's synthetic video frames and closes; a client with a
# wrong password is refused; Ctrl-C (SIGINT) stops the host. Nothing is left running, and
# multicast DNS serves no interface, so nothing is sent beyond loopback.
#
#   ./scripts/loopback-demo.sh              installs what is needed, builds, runs
#   ./scripts/loopback-demo.sh <quorvi-cli>  runs with that program (the tests do this)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -ge 1 ]]; then
  cli=$1
else
  "$root/scripts/install-deps.sh"
  "$root/scripts/build.sh" >/dev/null
  cli=${QUORVI_BUILD_DIR:-$root/build}/tools/quorvi-cli/quorvi-cli
fi

export QUORVI_MDNS_INTERFACES=quorvi-loopback-demo-none
# shellcheck source=scripts/demo-workdir.sh
source "$root/scripts/demo-workdir.sh"

pin=246810
"$cli" host --port 0 --pin "$pin" --config-dir "$tmp/host" >"$tmp/host.log" 2>&1 &
host_pid=$!
address=
for _ in $(seq 100); do
  port=$(sed -n 's/.*host listening on port \([0-9]*\) .*/\1/p' "$tmp/host.log")
  [[ -n $port ]] && address=127.0.0.1:$port && break
  kill -0 "$host_pid" 2>/dev/null || break
  sleep 0.1
done
if [[ -z $address ]]; then
  echo "the host did not start:"
  cat "$tmp/host.log"
  exit 1
fi

# The clients' statuses are read from the pipelines, which themselves succeed.
set +o pipefail
echo "== client with the access password: the host's applications, then three frames"
"$cli" connect "$address" --pin "$pin" --config-dir "$tmp/client" --apps --frames 3 | sed 's/^/client | /'
client_status=${PIPESTATUS[0]}
echo "== another client with a wrong access password"
"$cli" connect "$address" --pin 000000 --config-dir "$tmp/other" | sed 's/^/client | /'
wrong_status=${PIPESTATUS[0]}
echo "== Ctrl-C stops the host"
kill -INT "$host_pid"
host_status=0
wait "$host_pid" || host_status=$?
host_pid=
sed 's/^/host   | /' "$tmp/host.log"
echo "== exit statuses: client $client_status (0: closed normally), wrong password $wrong_status (3: refused), host $host_status (0)"
[[ $client_status -eq 0 && $wrong_status -eq 3 && $host_status -eq 0 ]]
