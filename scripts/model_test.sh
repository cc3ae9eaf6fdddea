#!/usr/bin/env bash
# model_test.sh [minutes] [build dir]: the drivers' model test with random seeds, both
# runtime lines, until the time is up (default 10 minutes, build-ci). Each round runs
# KEL_MODEL_RUNS seeds (default 20) of KEL_MODEL_STEPS steps (default 120) on every
# driver, plain and scrambled; a failing seed is printed with its steps and replays with
# KEL_MODEL_SEED=<seed>. The failures go to <build dir>/model_test_failures.txt.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
minutes=${1:-10}
dir=${2:-build-ci}
cd "$root"
bash scripts/build.sh "$dir" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O1 -- \
  kelclient_model_e2e_tests100 kelclient_model_e2e_tests95 || exit 1
log="$dir/model_test_failures.txt"
: > "$log"
export KEL_MODEL_RUNS=${KEL_MODEL_RUNS:-20}
end=$(( $(date +%s) + minutes * 60 ))
rounds=0 failed=0
while [ "$(date +%s)" -lt "$end" ]; do
  for line in 100 95; do
    if ! out=$("$dir/tests/kelclient_model_e2e_tests$line" 2>&1); then
      failed=$((failed + 1))
      printf '%s\n' "$out" | grep -v '^\[' >> "$log"
    fi
  done
  rounds=$((rounds + 1))
done
echo "model test: $rounds rounds of $KEL_MODEL_RUNS seeds a driver and line, $failed failing; see $log"
[ "$failed" -eq 0 ]
