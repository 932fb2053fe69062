#!/usr/bin/env bash
# Configures and builds the suite into build/ (or $KELVORA_BUILD_DIR).
# Extra arguments are passed to `cmake --build` (for example --target X).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_BUILD_DIR:-$root/build}"
jobs="${KELVORA_JOBS:-$(nproc)}"

generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build_dir/Makefile" ]; then
    generator=(-G Ninja)
fi

cmake -S "$root" -B "$build_dir" "${generator[@]}" -DCMAKE_BUILD_TYPE="${KELVORA_BUILD_TYPE:-Release}"
cmake --build "$build_dir" --parallel "$jobs" "$@"
