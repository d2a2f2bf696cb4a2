#!/usr/bin/env bash
# Writes the SVF and VCD of every example board beside it, from the board's
# own script: examples/boards/NAME.svf and NAME.vcd. never-ready.toml is left
# out: its poll runs against the clock, so its traffic is not the same twice.
# Usage: scripts/export-examples.sh [BUILD]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
for board in examples/boards/*.toml; do
  name=${board%.toml}
  case $name in *never-ready*) continue ;; esac
  "$build/pyrtessel-host" run "$board" --format jsonl --svf "$name.svf" --vcd "$name.vcd" \
    --lib "$build/libpyrtessel.so" >/dev/null || true
  echo "wrote $name.svf and $name.vcd"
done
