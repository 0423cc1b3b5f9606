#!/usr/bin/env bash
# Installs what is needed, builds, and runs the command-line front end with the given arguments.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" >/dev/null
exec "${QUORVI_BUILD_DIR:-$root/build}/tools/quorvi-cli/quorvi-cli" "$@"
