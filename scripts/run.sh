#!/usr/bin/env bash
# Installs what is needed, builds, and runs the command-line front end with the given arguments.
#
#   ./scripts/run.sh desktop [--headless] [--seconds N] [--shots DIR]
#                            the desktop demo: a host and a client quorvi on two desktops of this
#                            machine (scripts/desktop-demo.sh; root); its build has the test hook
#   ./scripts/run.sh remote-app [--headless] [--seconds N] [--shots DIR]
#                            the remote application demo: the host's xterm used on the client's
#                            desktop through its proxy window (scripts/remote-app-demo.sh; root)
#   ./scripts/run.sh demo    the LAN demo in two network namespaces (scripts/lan-demo.sh; root)
#   ./scripts/run.sh ARGS    quorvi-cli ARGS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
build=${QUORVI_BUILD_DIR:-$root/build}
if [[ ${1:-} == desktop || ${1:-} == remote-app ]]; then
  # The demos drive both applications through the test-control hook.
  "$root/scripts/build.sh" -DQUORVI_TEST_HOOKS=ON >/dev/null
  exec "$root/scripts/$1-demo.sh" "$build" "${@:2}"
fi
"$root/scripts/build.sh" >/dev/null
cli=$build/tools/quorvi-cli/quorvi-cli
if [[ ${1:-} == demo && $# -eq 1 ]]; then
  exec "$root/scripts/lan-demo.sh" "$cli"
fi
exec "$cli" "$@"
