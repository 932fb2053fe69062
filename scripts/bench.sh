#!/usr/bin/env bash
# Builds and runs every benchmark. Results are printed as ratios to real
# time (a cost of 0.05 means 5% of the audio's own duration). First renders
# the track analysis's evaluation set of real instruments into
# build/analysis-set (kept between runs; a few minutes the first time).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh" --bench
"$root/scripts/build.sh"

# Debian's Python: the first render script needs nothing beyond its standard library.
python=/usr/bin/python3
[ -x "$python" ] || python=python3
"$python" "$root/scripts/render-analysis-set.py" "$build_dir/analysis-set"
# Music people composed, as Debian ships it (needs python3-mido).
"$python" "$root/scripts/render-debian-set.py" "$build_dir/debian-set"

shopt -s nullglob
ran=0
for bench in "$build_dir"/bench/*_bench; do
    echo "== $(basename "$bench")"
    "$bench" --benchmark_counters_tabular=true "$@"
    ran=1
done

if [ -x "$build_dir/bench/talviren_bench" ]; then
    echo "== talviren_bench on the set rendered from Debian's music"
    KELVORA_ANALYSIS_SET="$build_dir/debian-set" "$build_dir/bench/talviren_bench" \
        --benchmark_filter=renderedSet --benchmark_counters_tabular=true "$@"
fi

[ "$ran" -eq 1 ] || echo "No benchmarks built yet."
