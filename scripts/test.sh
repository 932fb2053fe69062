#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test under a
# virtual X server, ending with CTest's summary.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_BUILD_DIR:-$root/build}"
jobs="${KELVORA_JOBS:-$(nproc)}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh"

cd "$build_dir"
xvfb-run -a -s "-screen 0 1600x1200x24" \
    ctest --output-on-failure --parallel "$jobs" "$@"
