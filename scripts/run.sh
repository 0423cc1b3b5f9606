#!/usr/bin/env bash
# Installs what is needed, builds, and runs the command-line front end with the given arguments.
#
#   ./scripts/run.sh demo    the LAN demo in two network namespaces (scripts/lan-demo.sh; root)
#   ./scripts/run.sh ARGS    quorvi-cli ARGS
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
cli=${QUORVI_BUILD_DIR:-$root/build}/tools/quorvi-cli/quorvi-cli
if [[ ${1:-} == demo && $# -eq 1 ]]; then
  exec "$root/scripts/lan-demo.sh" "$cli"
fi
exec "$cli" "$@"
