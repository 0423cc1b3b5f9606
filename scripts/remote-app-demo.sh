#!/usr/bin/env bash
# The remote application demo: two desktops on this machine (tests/app/support/xenv), a client
# quorvi on the first (with a tint2 taskbar), a hosting quorvi on the second sharing an xterm. Both
# run in xenv's network namespace (only its loopback is up: nothing leaves it); the client dials the
# host with its PIN, opens the xterm as a remote application (a proxy window with a taskbar entry of
# its own) and types a command into it by XTest, which the shell on the host's desktop runs. Needs
# root (for the namespace).
#
#   ./scripts/remote-app-demo.sh <build dir> [--headless] [--seconds N] [--shots DIR]
#   (./scripts/run.sh remote-app [...] builds and runs it)
#
# With DISPLAY set and without --headless both desktops are Xephyr windows on the caller's display.
# Prints each step, `host wrote: <the line>` once the host's shell has written it, `proxy: pid <pid>
# class <class> title "<title>"` (the proxy window's X properties), a line each 2 s (proxies,
# windows, fps), and last `exit statuses: host H, client C`; --shots keeps host.png and client.png
# (the two desktops, renewed each 2 s) in DIR. Ctrl-C or --seconds ends it; the exit status is 0
# only if the host wrote the line and both applications ended with 0.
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
  echo "the remote application demo needs root for its network namespace (try: sudo $0 $build $*)" >&2
  exit 1
fi
xenv=("$root/tests/app/support/xenv" --wm --panel --size 1280x800 --second-display 1280x800)
if [[ -n ${DISPLAY:-} && $headless -eq 0 ]]; then
  xenv+=(--nested)
fi
exec "${xenv[@]}" -- /usr/bin/python3 "$root/scripts/remote-app-demo.py" "$build" "$@"
