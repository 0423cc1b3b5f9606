#!/usr/bin/env bash
# quorvi-cli probe: prints the core's answer as one line, and fails clearly on input the core
# refuses. No query here names an endpoint id, a PIN or a trusted device, so nothing is asked of
# any coordination service. Usage: cli_probe.sh <quorvi-cli>
set -uo pipefail
cli=$1
failures=0
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
export QUORVI_CONFIG_DIR=$dir/config QUORVI_MDNS_INTERFACES=quorvi-test-none QUORVI_STUN_SERVERS=

# expect <status> <expected output, or the text it must hold after "~"> <stdin> <arguments...>
expect() {
  local want_status=$1 want_output=$2 input=$3
  shift 3
  local output status matched
  output=$(printf '%s' "$input" | timeout 20 "$cli" "$@" 2>&1)
  status=$?
  if [[ $want_output == "~"* ]]; then
    [[ "$output" == *"${want_output#"~"}"* ]] && matched=1 || matched=0
  else
    [[ "$output" == "$want_output" ]] && matched=1 || matched=0
  fi
  if [[ $status -ne $want_status || $matched -eq 0 ]]; then
    echo "FAIL: quorvi-cli $* <<< $input"
    echo "  status $status (want $want_status)"
    echo "  output: $output"
    echo "  want:   $want_output"
    failures=$((failures + 1))
  fi
}

printf '%s' '[{"id":"d","target":"987 654 321","pin":null}]' > "$dir/saved.json"
expect 0 '[]' '[]' probe -
expect 0 '[{"id":"d","online":false,"via":"offline","remote_name":""}]' '' probe "$dir/saved.json"
expect 0 '[{"id":"x","online":false,"via":"offline","remote_name":""},{"id":"y","online":false,"via":"offline","remote_name":""}]' \
  '[{"id":"x","target":"10.20.0.20"},{"id":"y"}]' probe -
expect 1 '~probe: quorvi_probe_devices_online answered -3' '[{"id":"a","pin":5}]' probe -
expect 1 '~probe: quorvi_probe_devices_online answered -3' '{}' probe -
expect 1 '~probe: quorvi_probe_devices_online answered -2' $'[{"id":"\xff"}]' probe -
expect 1 "~probe: cannot read $dir/missing.json" '' probe "$dir/missing.json"
expect 2 '~usage: quorvi-cli probe FILE|-' '' probe
expect 2 '~usage: quorvi-cli probe FILE|-' '' probe a b
exit $((failures > 0))
