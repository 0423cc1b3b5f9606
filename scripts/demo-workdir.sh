# Sourced by the demos: a private work folder in $tmp and the host's process id in $host_pid
# (set by the demo once it starts the host). On exit a host still running is stopped and the
# folder removed.
tmp=$(mktemp -d)
host_pid=
cleanup() {
  if [[ -n $host_pid ]] && kill -0 "$host_pid" 2>/dev/null; then
    kill "$host_pid" 2>/dev/null || true
    wait "$host_pid" 2>/dev/null || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT
