#!/usr/bin/env bash
# The main job: build, start the stand-in server kelsrv with the sample data on a free loopback port,
# and run the connection check program `test` against it.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
bash "$root/scripts/build.sh" "$root/build"
bin=$root/build/bin

portfile=$(mktemp)
"$bin/kelsrv" --port 0 --port-file "$portfile" --data "$root/server/data/sample.json" &
srv=$!
trap 'kill $srv 2>/dev/null; rm -f "$portfile"' EXIT
for _ in $(seq 100); do [ -s "$portfile" ] && break; sleep 0.05; done
port=$(cat "$portfile")

export KELNODEADDR=127.0.0.1 KELSOCKET=$(printf '%X' "$port") KELUSER=demo KELPASSWD=demo KELCS=demo
# test waits for a key: on a terminal the user presses it, otherwise the demo feeds one.
if [ -t 0 ]; then
  "$bin/test"
else
  printf 'x' | "$bin/test"
fi
echo
