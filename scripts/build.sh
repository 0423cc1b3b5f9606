#!/usr/bin/env bash
# Configures and builds the project into build/ (or $QUORVI_BUILD_DIR).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${QUORVI_BUILD_DIR:-$root/build}
type=${QUORVI_BUILD_TYPE:-RelWithDebInfo}
# Paths below the checkout are hashed relative to it, so checkouts share the compiler cache.
export CCACHE_BASEDIR=${CCACHE_BASEDIR:-$root}
# The compiler cache serves translation units that use a precompiled header only with these.
export CCACHE_SLOPPINESS=${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE="$type" "$@" >/dev/null
cmake --build "$build" --parallel "$(nproc)"
