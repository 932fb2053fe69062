#!/usr/bin/env bash
# Builds the two VST3 plug-ins, Kelvora Arp and Brumora, and installs their
# bundles into ~/.vst3, the folder VST3 hosts on Linux search for the user's
# plug-ins. An older copy of either bundle there is replaced.
#
# Usage: scripts/install-vst3.sh [--no-build]
#   --no-build   install the bundles already built, without building
# Environment: KELVORA_BUILD_DIR (default build/), KELVORA_BUILD_TYPE
# (default Release), KELVORA_JOBS, KELVORA_VST3_DIR (default ~/.vst3).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_BUILD_DIR:-$root/build}"
build_type="${KELVORA_BUILD_TYPE:-Release}"
destination="${KELVORA_VST3_DIR:-$HOME/.vst3}"

if [ "${1:-}" != "--no-build" ]; then
    "$root/scripts/install-deps.sh"
    "$root/scripts/build.sh" --target KelvoraArp_VST3 --target Brumora_VST3
fi

bundles=(
    "$build_dir/arp/KelvoraArp_artefacts/$build_type/VST3/Kelvora Arp.vst3"
    "$build_dir/brumora/Brumora_artefacts/$build_type/VST3/Brumora.vst3"
)

for bundle in "${bundles[@]}"; do
    if [ ! -d "$bundle" ]; then
        echo "Not built: $bundle (run scripts/install-vst3.sh without --no-build)." >&2
        exit 1
    fi
done

mkdir -p "$destination"

for bundle in "${bundles[@]}"; do
    target="$destination/$(basename "$bundle")"
    rm -rf -- "$target"
    cp -R -- "$bundle" "$target"
    echo "Installed $target"
done
