#!/usr/bin/env bash
# Writes the SVF, VCD and jsonl trace of every example board beside it, from
# the board's own script: examples/boards/NAME.svf, NAME.vcd and NAME.jsonl
# (the trace that run --expect holds a library to). never-ready.toml gets
# the trace alone: its poll runs against the clock, so its traffic is not the
# same twice (--expect passes over such repeat counts; an SVF cannot).
# Usage: scripts/export-examples.sh [BUILD]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for board in examples/boards/*.toml; do
  name=${board%.toml}
  exports=(--svf "$name.svf" --vcd "$name.vcd")
  case $name in *never-ready*) exports=() ;; esac
  "$build/pyrtessel-host" run "$board" --format jsonl "${exports[@]}" \
    --lib "$build/libpyrtessel.so" >"$name.jsonl" || true
  echo "wrote $name: ${exports[*]:+svf, vcd and }jsonl"
done
