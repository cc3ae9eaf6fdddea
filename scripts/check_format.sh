#!/usr/bin/env bash
# Fails on any C++ file of the project that clang-format would change: the tracked files in
# the project's git work tree, else (an unpacked archive) every file outside the build
# directories.
set -euo pipefail
cd "$(dirname "$0")/.."
if [ "$(git rev-parse --show-toplevel 2>/dev/null)" = "$(pwd -P)" ]; then
  git ls-files -z '*.cpp' '*.h'
else
  find . -path './build*' -prune -o -path './.*' -prune -o -type f \( -name '*.cpp' -o -name '*.h' \) -print0
fi | xargs -0 clang-format --dry-run --Werror
echo "format: clean"
