#!/usr/bin/env bash
# Prints the figures that passing tests keep to themselves: the soak's counts and each fuzzer's
# executions and coverage, from the last ctest run of each build tree named.
# Usage: scripts/test-figures.sh BUILD_DIR...
set -euo pipefail

for tree in "$@"; do
    log="$tree/Testing/Temporary/LastTest.log"
    [ -f "$log" ] || continue
    echo "== figures of the last test run in $tree"
    # The soak's block: its heading and the indented lines under it.
    awk '/^Soak figures:/ { on = 1; print; next } on && /^  / { print; next } { on = 0 }' "$log"
    # libFuzzer's final line per fuzzer: executions, coverage (cov: edges, ft: features), corpus.
    awk '/^[0-9]+\/[0-9]+ Test: fuzz_.*_run/ { name = $3 }
         /^#[0-9]+[[:space:]]+DONE/ && name { printf "  %-18s %s\n", name, $0; name = "" }' "$log"
done
