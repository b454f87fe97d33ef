#!/usr/bin/env bash
# Builds the libFuzzer targets with clang (ASan + UBSan, coverage on the
# simulator core) in BUILD_DIR/fuzz and runs each for SECONDS, starting from
# the committed seed corpus; prints executions and crashes per target.
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
if [ $# -ne 2 ]; then
    echo "usage: scripts/fuzz.sh BUILD_DIR SECONDS" >&2
    exit 2
fi
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(mkdir -p "$1" && cd "$1" && pwd)/fuzz
seconds=$2
targets=(elf_parse_fuzz elf_load_fuzz)
cc=$(command -v clang-14 || command -v clang || true)
cxx=$(command -v clang++-14 || command -v clang++ || true)
if [ -z "$cc" ] || [ -z "$cxx" ]; then
    echo "fuzz.sh: clang is not installed (apt-get install clang libclang-rt-14-dev)" >&2
    exit 2
fi

cmake -S "$root" -B "$build" -DCMAKE_C_COMPILER="$cc" -DCMAKE_CXX_COMPILER="$cxx" -DSANITIZE=ON \
      -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" >/dev/null
cmake --build "$build" --target "${targets[@]}" -j "$(nproc)" >/dev/null

export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

status=0
summary=""
for t in "${targets[@]}"; do
    work=$build/corpus/$t          # grows while fuzzing; the committed seeds stay as they are
    artifacts=$build/artifacts/$t
    mkdir -p "$work" "$artifacts"
    log=$build/$t.log
    echo "fuzz.sh: $t for $seconds s (log $log)"
    set +e
    "$build/tests/reliability/$t" -max_total_time="$seconds" -timeout=10 -print_final_stats=1 \
        -artifact_prefix="$artifacts/" "$work" "$root/tests/reliability/corpus" >"$log" 2>&1
    rc=$?
    set -e
    execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    crashes=$(find "$artifacts" -type f \( -name 'crash-*' -o -name 'leak-*' -o -name 'timeout-*' -o -name 'oom-*' \) | wc -l)
    line="$t: ${execs:-?} executions, $crashes crashes"
    [ "$crashes" -gt 0 ] && line="$line (inputs in $artifacts)"
    if [ $rc -ne 0 ] && [ "$crashes" -eq 0 ]; then
        line="$line; the fuzzer failed with status $rc, see $log"
    fi
    [ $rc -ne 0 ] && status=1
    summary="$summary$line"$'\n'
done
printf '%s' "$summary"
exit $status
