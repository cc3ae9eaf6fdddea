#!/usr/bin/env bash
# Installs what the build needs when it is missing (Debian). `deps.sh --programs`: only what
# the programs and the example need (the demo); without it also what the test suites, the
# fuzz targets and the format check need (the test command).
set -euo pipefail
need=()
command -v cmake >/dev/null || need+=(cmake)
command -v ninja >/dev/null || need+=(ninja-build)
command -v g++ >/dev/null || need+=(g++)
[ -f /usr/include/CLI/CLI.hpp ] || need+=(libcli11-dev)
[ -f /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
command -v python3 >/dev/null || need+=(python3)
if [ "${1:-}" != --programs ]; then
  # clang with its sanitizer and libFuzzer runtimes (a package of their own, only
  # recommended by clang) for the fuzz targets.
  if ! command -v clang++ >/dev/null; then
    need+=(clang libclang-rt-dev)
  elif [ ! -f "$(clang++ -print-resource-dir)/lib/linux/libclang_rt.fuzzer-$(uname -m).a" ]; then
    need+=("libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev")
  fi
  command -v clang-format >/dev/null || need+=(clang-format)
  [ -f /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
  [ -f /usr/include/gmock/gmock.h ] || need+=(libgmock-dev)
  [ -f /usr/include/benchmark/benchmark.h ] || need+=(libbenchmark-dev)
fi
if [ ${#need[@]} -gt 0 ]; then
  SUDO=""; [ "$(id -u)" = 0 ] || SUDO=sudo
  $SUDO apt-get update -qq
  $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${need[@]}"
fi
