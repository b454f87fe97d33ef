#!/usr/bin/env bash
# Coverage of the firmware: its test suite and a scripted dialogue, each run
# with coverage on, merged by lcov into BUILD/coverage/firmware.info, drawn by
# genhtml into BUILD/coverage/index.html; prints lcov's summary and the lines
# that never ran. With README=1 the summary also replaces the README's.
# Usage: scripts/coverage.sh BUILD_DIR
set -euo pipefail
build=$1
out=$build/coverage
branches=(--rc lcov_branch_coverage=1)
rm -rf "$out"
mkdir -p "$out"

EFR32SIM_COVERAGE=$out/firmware_tests.info "$build/tests/firmware/firmware_tests" --gtest_brief=1 >"$out/firmware_tests.log" ||
    { cat "$out/firmware_tests.log"; echo "efr32sim: the firmware tests failed (log above); coverage not written" >&2; exit 1; }
printf '12\r18\r0\r0\r-4\r6\r2147483647\r1\r' |
    "$build/sim/efr32sim" --until-idle --coverage "$out/dialogue.info" "$build/calculator.elf" >/dev/null

lcov --quiet "${branches[@]}" -a "$out/firmware_tests.info" -a "$out/dialogue.info" -o "$out/firmware.info"
genhtml --quiet --branch-coverage --demangle-cpp -o "$out" "$out/firmware.info"
summary=$(lcov "${branches[@]}" --summary "$out/firmware.info" 2>&1 | grep -E '^  (lines|functions|branches)')
never=$(awk -F'[:,]' '/^SF:/ { file = $2; sub(".*/firmware/", "firmware/", file) } /^DA:/ && $3 == 0 { print "  " file ":" $2 }' "$out/firmware.info")
figures=$(printf '%s\nLines never run:\n%s\n' "$summary" "${never:-  (none)}")
echo "$figures"
echo "Report: $out/index.html"
if [ "${README:-0}" = 1 ]; then
    # The block between the README's markers, replaced by these figures.
    readme=$(dirname "$0")/../README.md
    FIGURES=$figures awk '
        /^<!-- make coverage -->$/ { print; print "```"; print ENVIRON["FIGURES"]; print "```"; skip = 1; next }
        /^<!-- \/make coverage -->$/ { skip = 0 }
        !skip' "$readme" >"$readme.new"
    mv "$readme.new" "$readme"
    echo "Written to $readme"
fi
