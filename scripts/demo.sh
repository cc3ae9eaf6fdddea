#!/usr/bin/env bash
# The main job: build the three programs it runs (kelsrv, test, ntx2kel) into build/, start the stand-in server kelsrv with the sample data on a free loopback port,
# run the connection check program `test` against it, then the index conversion utility `ntx2kel`
# on a sample local table with two index files. CMAKE_BUILD_PARALLEL_LEVEL sets the build's
# job count (default: one per core).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh" --programs
bash "$root/scripts/build.sh" "$root/build" -DKEL_WERROR=OFF -DKEL_BENCH=OFF -DKEL_TESTS=OFF -- kelsrv test_program ntx2kel
bin=$root/build/bin

portfile=$(mktemp)
"$bin/kelsrv" --port 0 --port-file "$portfile" --data "$root/server/data/sample.json" &
srv=$!
sample=$(mktemp -d)
trap 'kill $srv 2>/dev/null; rm -f "$portfile"; rm -rf "$sample"' EXIT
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

# ntx2kel re-creates the server orders of CUSTOMER from the local index files: CUSTNO exists
# on the server (dropped, then created), CITY does not (created).
python3 "$root/scripts/make_sample_ntx.py" "$sample"
(cd "$sample" && "$bin/ntx2kel" customer.dbf custno.ntx city.ntx)
echo
