#!/usr/bin/env bash
# The command line's frame commands: decode-frame prints an envelope's textual form or a clear
# error with a non-zero status; encode-ping output decodes back. Usage: cli_decode_frame.sh <quorvi-cli>
set -uo pipefail
cli=$1
failures=0

# expect <status> <expected output (stdout and stderr)> <arguments...>
expect() {
  local want_status=$1 want_output=$2
  shift 2
  local output status
  output=$("$cli" "$@" 2>&1)
  status=$?
  if [[ $status -ne $want_status || "$output" != "$want_output" ]]; then
    echo "FAIL: quorvi-cli $*"
    echo "  status $status (want $want_status)"
    echo "  output: $output"
    echo "  want:   $want_output"
    failures=$((failures + 1))
  fi
}

expect 0 'ControlEnvelope { seq: 1, payload: Some(Ping(Ping { timestamp_us: 5 })) }' \
  decode-frame 000000070801e203020805
expect 0 'ControlEnvelope { seq: 1, payload: Some(Ping(Ping { timestamp_us: 5 })) }' \
  decode-frame 00000007 0801 e203 02 0805
expect 0 'ControlEnvelope { seq: 0, payload: None }' decode-frame 00000000
expect 0 'ControlEnvelope { seq: 0, payload: Some(Hello(Hello { protocol_version: 1, device_id: "", device_name: "", os: "", pairing_pin: "<redacted>", public_key: "", diagnostic_only: false })) }' \
  decode-frame 0000000c 520a 0801 2a06 313233343536
expect 1 'decode-frame: protobuf decode error: failed to decode Protobuf message: Hello.device_name: ControlEnvelope.payload: invalid wire type: Varint (expected LengthDelimited)' \
  decode-frame 00000004 5202 1801
expect 1 'decode-frame: protocol error: incoming control frame exceeds limit: 16777217' decode-frame 01000001
expect 1 'decode-frame: protocol error: control frame length mismatch: prefix says 7 bytes, 6 follow' \
  decode-frame 000000070801e2030208
expect 1 'decode-frame: protocol error: control frame truncated: 2 bytes, the length prefix alone takes 4' \
  decode-frame 0000
expect 1 "decode-frame: not a hexadecimal digit: 'g'" decode-frame 0000000g
expect 1 'decode-frame: odd number of hexadecimal digits (9)' decode-frame 000000000
expect 0 '0000000e0801e20309088080f9c0c1c48203' encode-ping 1 1700000000000000
expect 0 'ControlEnvelope { seq: 1, payload: Some(Ping(Ping { timestamp_us: 1700000000000000 })) }' \
  decode-frame "$("$cli" encode-ping 1 1700000000000000)"

if (( failures )); then
  echo "$failures case(s) failed"
  exit 1
fi
echo "all cases as expected"
