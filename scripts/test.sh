#!/usr/bin/env bash
# Installs what is needed, checks the layout of every source file, builds
# every test under the sanitizers and runs them all: AddressSanitizer +
# UndefinedBehaviorSanitizer for everything, ThreadSanitizer for the threaded
# machine and card code, then the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs=$(nproc)

# The layout .clang-format gives; `clang-format -i FILE` mends a file.
git ls-files -z --cached --others --exclude-standard -- '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs" --timeout 600

# The optimised build, warnings as errors: GCC warns of some things only at -O2.
cmake --preset release >/dev/null
cmake --build --preset release -j "$jobs"

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -L "^(platform|card|mpu|e2e)$" -j "$jobs" --timeout 600

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
