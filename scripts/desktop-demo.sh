#!/usr/bin/env bash
# The desktop demo: two desktops on this machine (tests/app/support/xenv), a hosting quorvi on the
# first sharing a demo window, a client quorvi on the second showing it. Both run in a network
# namespace of their own (nothing leaves it) and talk over its loopback; the client dials the host
# with its PIN and opens the demo window's application through the test-control hook. Needs root
# (for the namespace).
#
#   ./scripts/desktop-demo.sh <build dir> [--headless] [--seconds N] [--shots DIR]
#   (./scripts/run.sh desktop [...] builds and runs it)
#
# With DISPLAY set and without --headless both desktops are Xephyr windows on the caller's display.
# Prints each step, `client shows "<title>" <W>x<H>` once the window is mapped, a line each 2 s,
# and last `exit statuses: host H, client C`; --shots keeps host.png and client.png (the two
# desktops, renewed each 2 s) in DIR. Ctrl-C or --seconds ends it; the exit status is 0 only if the
# window showed and both applications ended with 0.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
if [[ $# -lt 1 ]]; then
  echo "usage: $0 <build dir> [--headless] [--seconds N] [--shots DIR]" >&2
  exit 2
fi
build=$(realpath "$1")
shift
headless=0
for arg in "$@"; do
  [[ $arg == --headless ]] && headless=1
done
if [[ $(id -u) -ne 0 ]]; then
  echo "the desktop demo needs root for its network namespace (try: sudo $0 $build $*)" >&2
  exit 1
fi
xenv=("$root/tests/app/support/xenv" --wm --size 1280x800 --second-display 1280x800)
if [[ -n ${DISPLAY:-} && $headless -eq 0 ]]; then
  xenv+=(--nested)
fi
spec='{"nodes": {"desk": {"links": {"lan": ["10.97.0.2/24"]}}, "peer": {"links": {"lan": ["10.97.0.3/24"]}}}}'
exec "${xenv[@]}" -- /usr/bin/python3 "$root/tests/net/netns_topology.py" run "$spec" -- \
  /usr/bin/python3 "$root/scripts/desktop-demo.py" "$build" "$@"
