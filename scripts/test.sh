#!/usr/bin/env bash
# Installs what is needed, builds every test under the sanitizers and runs
# them all: AddressSanitizer + UndefinedBehaviorSanitizer for everything,
# ThreadSanitizer for the threaded machine and card code, then the fuzzers.
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/install-deps.sh test
jobs=$(nproc)

cmake --preset debug >/dev/null
cmake --build --preset debug -j "$jobs"
ctest --preset debug -j "$jobs" --timeout 600

cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
ctest --preset tsan -L "^(platform|card|mpu|e2e)$" -j "$jobs" --timeout 600

if [ -x scripts/fuzz.sh ]; then
  scripts/fuzz.sh
fi
