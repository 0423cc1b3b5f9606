#!/usr/bin/env bash
# Two session peer processes over loopback exchange COUNT control envelopes each way; both must
# see every envelope of the other in order and field-exact.
set -euo pipefail
peer=$1
count=${2:-10000}
dir=$(mktemp -d)
trap 'kill "$host_pid" 2>/dev/null || true; rm -rf "$dir"' EXIT
mkfifo "$dir/port"
timeout 60 "$peer" host "$count" > "$dir/port" &
host_pid=$!
read -r -t 20 port < "$dir/port"
timeout 60 "$peer" client "$count" "$port"
wait "$host_pid"
