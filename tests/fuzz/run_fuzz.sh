#!/usr/bin/env bash
# Runs every fuzz target of a PYRTESSEL_FUZZ build tree for a bounded time
# on its committed corpus, new inputs going to a work folder beside the
# build (the committed corpus is only read). Stops at the first target that
# finds a crash; the crashing input is in the work folder, named crash-*,
# leak-*, timeout-* or oom-*.
# Usage: tests/fuzz/run_fuzz.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]
set -euo pipefail

build=${1:?usage: run_fuzz.sh BUILD_DIR [SECONDS_PER_TARGET] [TARGET...]}
seconds=${2:-20}
shift $(($# < 2 ? $# : 2))
targets=("$@")
[ ${#targets[@]} -eq 0 ] && targets=(board_config traffic board_file serve_stream session_log)

here=$(cd "$(dirname "$0")" && pwd)
work="$build/fuzz-work"
for target in "${targets[@]}"; do
  mkdir -p "$work/$target"
  echo "fuzz: $target for ${seconds}s"
  "$build/tests/fuzz/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$work/$target/" \
    "$work/$target" "$here/corpus/$target" 2>"$work/$target.log" ||
    { tail -n 40 "$work/$target.log"; echo "fuzz: $target failed; see $work/$target" >&2; exit 1; }
  grep -E '^stat::number_of_executed_units|^#[0-9]+ +DONE' "$work/$target.log" || true
done
