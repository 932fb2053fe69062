#!/usr/bin/env bash
# Installs what is missing, builds one of the four applications and starts it.
#
# Usage: scripts/run.sh <product> [application arguments]
#   talviren      Kelvora Talviren      (four-deck performance application)
#   virel-chain   Kelvora Virel Chain   (vocal chain)
#   auto-pitch    Kelvora Auto Pitch    (pitch-correction shell)
#   pressala      Pressala              (sidechain ducker)
# Kelvora Arp and Brumora are VST3 plug-ins: scripts/install-vst3.sh puts
# them where a VST3 host finds them.
#
# Quit by closing the window, or with Ctrl+C here (the application then
# shuts down as from its window and saves its settings); SIGTERM and SIGHUP
# to this script do the same.
#
# Environment: KELVORA_BUILD_DIR (default build/), KELVORA_BUILD_TYPE
# (default Release), KELVORA_JOBS (parallel build jobs, default all cores),
# KELVORA_SCREEN (see scripts/start-app.sh).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_BUILD_DIR:-$root/build}"
build_type="${KELVORA_BUILD_TYPE:-Release}"

usage() {
    sed -n '4,10p' "${BASH_SOURCE[0]}" | sed 's/^# \{0,1\}//' >&2
}

product="${1:-}"
[ $# -gt 0 ] && shift

case "$product" in
    talviren)    target=KelvoraTalviren;   folder=talviren;    name="Kelvora Talviren" ;;
    virel-chain) target=KelvoraVirelChain; folder=virel-chain; name="Kelvora Virel Chain" ;;
    auto-pitch)  target=KelvoraAutoPitch;  folder=auto-pitch;  name="Kelvora Auto Pitch" ;;
    pressala)    target=Pressala;          folder=pressala;    name="Pressala" ;;
    arp|brumora)
        echo "$product is a VST3 plug-in, not an application: install it with scripts/install-vst3.sh" >&2
        echo "and load it in a VST3 host (it then appears under the vendor Kelvora)." >&2
        exit 2 ;;
    *)
        echo "Which application? Usage: scripts/run.sh <product> [arguments]" >&2
        usage
        exit 2 ;;
esac

"$root/scripts/install-deps.sh"
"$root/scripts/build.sh" --target "${target}_Standalone"

exec "$root/scripts/start-app.sh" "$build_dir/$folder/${target}_artefacts/$build_type/Standalone/$name" "$name" "$@"
