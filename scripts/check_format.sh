#!/usr/bin/env bash
# Fails on any tracked C++ file that clang-format would change.
set -euo pipefail
cd "$(dirname "$0")/.."
git ls-files '*.cpp' '*.h' | xargs clang-format --dry-run --Werror
echo "format: clean"
