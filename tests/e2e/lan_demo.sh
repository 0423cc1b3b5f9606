#!/usr/bin/env bash
# The LAN demo (scripts/lan-demo.sh) runs through and its transcript shows each step; the
# namespaces are gone afterwards. Skipped (77) without root.
# Usage: lan_demo.sh <quorvi-cli> <lan-demo.sh>
set -uo pipefail
[[ $(id -u) -eq 0 ]] || { echo "needs root for network namespaces"; exit 77; }
out=$(mktemp)
trap 'rm -f "$out"' EXIT
timeout --kill-after=10 300 "$2" "$1" >"$out" 2>&1
status=$?
failures=0
if ((status == 124 || status == 137)); then
  echo "FAIL: waited 300 s for the LAN demo to end"
  failures=$((failures + 1))
fi
for text in '] status: host listening on port ' '] access PIN ' '"addresses":["10.96.0.2"' \
  '] status: connected to host: ' '"type":"list_apps_resp"' '10 frames from the host, closing the session' \
  '] status: client connected: ' '"type":"file_drop"' '] status: client disconnected' '] stopped' \
  'host   | a file from the client' '== exit statuses: peers 0, client 0, host 0'; do
  if ! grep -qF -- "$text" "$out"; then
    echo "FAIL: no \"$text\""
    failures=$((failures + 1))
  fi
done
if grep -q '^host   | .*] status: .*'"$(sed -n 's/.*] access PIN \(.*\)$/\1/p' "$out")" "$out"; then
  echo "FAIL: a status text carries the PIN"
  failures=$((failures + 1))
fi
if ((status != 0 || failures)); then
  echo "demo exit status $status, $failures check(s) failed; transcript:"
  cat "$out"
  exit 1
fi
echo "the LAN demo passed"
