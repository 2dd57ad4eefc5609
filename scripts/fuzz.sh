#!/bin/sh
# Builds the libFuzzer targets of fuzz/ with clang in build/fuzz and runs each
# for a short time. Exits non-zero when a target crashes or fails to build.
#   FUZZ_SECONDS   time per target (default 20)
#   FUZZ_BUILD_DIR build directory (default build/fuzz)
set -eu

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build/fuzz}
seconds=${FUZZ_SECONDS:-20}
cxx=${FUZZ_CXX:-clang++}

command -v "$cxx" >/dev/null 2>&1 || { echo "fuzz.sh: $cxx not found" >&2; exit 2; }

generator=""
command -v ninja >/dev/null 2>&1 && generator="-G Ninja"
# shellcheck disable=SC2086
cmake -S "$root/fuzz" -B "$build" $generator -DCMAKE_CXX_COMPILER="$cxx" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build"

status=0
# shellcheck disable=SC2086
for target in fuzz_event_file fuzz_index fuzz_smf_import fuzz_smf_source fuzz_pattern_files \
    fuzz_pattern_memory; do
    corpus="$build/corpus/$target"
    mkdir -p "$corpus" "$build/artifacts"
    seeds=""
    case $target in fuzz_smf_*) seeds="$root/fuzz/seeds/smf" ;; esac
    echo "fuzz.sh: $target for ${seconds}s"
    if ! "$build/$target" -max_total_time="$seconds" -max_len=8192 -timeout=10 \
        -rss_limit_mb=2048 -artifact_prefix="$build/artifacts/$target-" \
        -print_final_stats=1 "$corpus" $seeds 2>"$build/$target.log"; then
        tail -n 40 "$build/$target.log" >&2
        echo "fuzz.sh: $target failed; the input is in $build/artifacts/" >&2
        status=1
    else
        grep -E 'stat::number_of_executed_units|Done' "$build/$target.log" || true
    fi
done
exit $status
