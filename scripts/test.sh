#!/usr/bin/env bash
# Builds and runs the whole test suite twice: a normal build, then an
# AddressSanitizer + UndefinedBehaviorSanitizer build that fails on any report; then the
# threaded suites under ThreadSanitizer and the fuzz targets under libFuzzer (clang, with
# AddressSanitizer + UndefinedBehaviorSanitizer), each for a bounded time from its seeds.
# All keep optimisation low: the suite is compiled on every run. Warnings are errors.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/deps.sh"
# ctest's jobs: CMAKE_BUILD_PARALLEL_LEVEL when set (as for the builds), else two per core.
jobs=${CMAKE_BUILD_PARALLEL_LEVEL:-$(( $(nproc) * 2 ))}

echo "== format"
bash "$root/scripts/check_format.sh"

echo "== normal build"
bash "$root/scripts/build.sh" "$root/build-ci" -DCMAKE_BUILD_TYPE= -DCMAKE_CXX_FLAGS=-O1
(cd "$root/build-ci" && ctest --output-on-failure -j "$jobs" --timeout 300)

# The real-time keep-alive suite (label slow) runs in the normal build only.
echo "== sanitizer build (address, undefined)"
bash "$root/scripts/build.sh" "$root/build-asan" -DKEL_SANITIZE=ON -DKEL_BENCH=OFF -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_FLAGS=-O0 -g1"
export ASAN_OPTIONS=halt_on_error=1:abort_on_error=1:detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
(cd "$root/build-asan" && ctest --output-on-failure -j "$jobs" --timeout 300 -LE slow)

echo "== thread sanitizer build (the suites labelled threads)"
bash "$root/scripts/build.sh" "$root/build-tsan" -DKEL_TSAN=ON -DKEL_BENCH=OFF -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_FLAGS=-O1 -g1" \
  -- kelsk_loopback_tests vmm_tests kelclient_timer_tests kelclient_timer_lock_tests
export TSAN_OPTIONS=halt_on_error=1
(cd "$root/build-tsan" && ctest --output-on-failure -j "$jobs" --timeout 300 -L threads)

# Each target runs KEL_FUZZ_SECONDS from its checked-in seeds; any report fails the run.
echo "== fuzz targets (clang, libFuzzer, address and undefined sanitizers)"
bash "$root/scripts/build.sh" "$root/build-fuzz" -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DKEL_SANITIZE=ON -DKEL_BENCH=OFF -DKEL_FUZZ_SECONDS=30 -DCMAKE_BUILD_TYPE= "-DCMAKE_CXX_FLAGS=-O1 -g1" -- fuzz_targets
(cd "$root/build-fuzz" && ctest --output-on-failure -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}" --timeout 300 -L fuzz)
