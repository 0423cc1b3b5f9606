#!/usr/bin/env bash
# Configures and builds the project into build/ (or $QUORVI_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVI_BUILD_DIR:-$root/build}
type=${QUORVI_BUILD_TYPE:-RelWithDebInfo}
# Paths below the checkout are hashed relative to it, so checkouts share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
