#!/usr/bin/env bash
# Builds and runs every benchmark. Results are printed as ratios to real
# time (a cost of 0.05 means 5% of the audio's own duration).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

shopt -s nullglob
ran=0
for bench in "$build_dir"/bench/*_bench; do
    echo "== $(basename "$bench")"
    "$bench" --benchmark_counters_tabular=true "$@"
    ran=1
done

[ "$ran" -eq 1 ] || echo "No benchmarks built yet."
