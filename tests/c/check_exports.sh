#!/usr/bin/env bash
# The dynamic symbols libquorvi.so defines are exactly the names listed in exported_names.txt.
# Usage: check_exports.sh <libquorvi.so> <exported_names.txt>
set -euo pipefail
actual=$(nm -D --defined-only "$1" | awk '{print $3}' | sed 's/@.*//' | sort)
expected=$(sort "$2")
if [[ "$actual" != "$expected" ]]; then
  diff <(echo "$expected") <(echo "$actual") | sed 's/^</missing:/; s/^>/unexpected:/' >&2 || true
  exit 1
fi
echo "$(echo "$actual" | wc -l) exports"
