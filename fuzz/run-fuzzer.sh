#!/usr/bin/env bash
# Runs one fuzzer for a bounded time on a fresh copy of its seed corpus, so that the seeds in the
# source tree are never changed, and prints libFuzzer's figures (executions, coverage) at the end.
# A property that fails or a sanitizer finding stops the run; the input that caused it is kept in
# WORK_DIR/artifacts and its path printed.
# Usage: fuzz/run-fuzzer.sh FUZZER SEED_DIR WORK_DIR SECONDS [libFuzzer options...]
set -euo pipefail
[ $# -ge 4 ] || { sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
fuzzer="$1" seeds="$2" work="$3" seconds="$4"
shift 4

rm -rf "$work"
mkdir -p "$work/corpus" "$work/artifacts"
work="$(cd "$work" && pwd)"  # the request target changes its working directory
export TMPDIR="$work/tmp"    # where the targets make their private folders
cp "$seeds"/* "$work/corpus/"
exec "$fuzzer" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=16384 \
    -print_final_stats=1 -artifact_prefix="$work/artifacts/" "$@" "$work/corpus"
