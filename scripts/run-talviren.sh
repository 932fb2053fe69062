#!/usr/bin/env bash
# Installs what is missing, builds Kelvora Talviren and starts it.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_BUILD_DIR:-$root/build}"

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target KelvoraTalviren_Standalone

app="$build_dir/talviren/KelvoraTalviren_artefacts/${KELVORA_BUILD_TYPE:-Release}/Standalone/Kelvora Talviren"

if [ -z "${DISPLAY:-}" ]; then
    echo "No DISPLAY: starting Kelvora Talviren under xvfb-run." >&2
    exec xvfb-run -a "$app" "$@"
fi

exec "$app" "$@"
