#!/usr/bin/env bash
# Usage: bridge_smoke.sh BIN_DIR
# A short run of the bridge benchmark's two programs, so that a change that breaks them shows
# in the test run rather than at the next measurement: the hosted bridge answers 20
# sequential requests, with and without 5 silent connections beside them.
set -euo pipefail
bin=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/tando-bridge-smoke.XXXXXX")
trap 'exec 3>&-; wait 2>/dev/null || true; rm -rf "$work"' EXIT

mkfifo "$work/in"
"$bin/bridge_bench_server" 0 <"$work/in" >"$work/port" &
server=$!
exec 3>"$work/in"
for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
port=$(cat "$work/port")

"$bin/http_get_loop" "$port" "$server" 20 /v1/status
"$bin/http_get_loop" "$port" "$server" 20 /v1/status 5
