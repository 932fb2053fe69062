#!/usr/bin/env bash
# Sweeps every LV2 plug-in of the Debian packages the suite installs
# (swh-lv2, mda-lv2, fomp, invada-studio-plugins-lv2, zam-plugins,
# x42-plugins), or of those KELVORA_SWEEP_PACKAGES names, and the suite's
# own VST3 bundles through Kelvora Talviren's effect chains: each is loaded into deck A's chain of a playing engine, run
# through blocks of 1 to 2048 samples and a change of rate, replaced, its
# state saved and restored, and cleared, in child processes side by side.
# Prints a table per package (ran / refused / failed / crashed / hung) and
# every refusal with its reason; exits non-zero when a plug-in crashed, hung
# or failed. Further arguments go to the sweep program (for example
# --jobs 8, --only Moog, --every 4).
#
# KELVORA_SWEEP_PACKAGES sweeps other Debian packages instead of the six:
# "tuning" or "heldback", a half of the list in scripts/sweep-packages.txt
# (installed first when missing), or package names separated by spaces
# (which must be installed already). The suite's VST3 bundles are swept
# either way. The held-back half is swept once, to judge the host at the end:
#   KELVORA_SWEEP_PACKAGES=heldback scripts/sweep-plugins.sh
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_BUILD_DIR:-$root/build}"
jobs="${KELVORA_JOBS:-$(nproc)}"
named="${KELVORA_SWEEP_PACKAGES:-}"
packages=()

case "$named" in
    tuning|heldback)
        "$root/scripts/install-deps.sh" --sweep-set "$named"
        mapfile -t packages < <(awk -v half="$named" '!/^#/ && $1 == half { print $2 }' "$root/scripts/sweep-packages.txt")
        ;;
    *)
        "$root/scripts/install-deps.sh"
        read -r -a packages <<< "$named"
        ;;
esac

"$root/scripts/build.sh" --target talviren_plugin_sweep Brumora_VST3 KelvoraArp_VST3 KelvoraTestEffect_VST3

sweep=(
    "$build_dir/tests/talviren-host/talviren_plugin_sweep" --jobs "$jobs"
    --vst3 "$build_dir/brumora/Brumora_artefacts/Release/VST3/Brumora.vst3"
    --vst3 "$build_dir/arp/KelvoraArp_artefacts/Release/VST3/Kelvora Arp.vst3"
    --vst3 "$build_dir/tests/talviren-host/KelvoraTestEffect_artefacts/Release/VST3/Kelvora Test FX.vst3"
)

for package in "${packages[@]}"; do
    sweep+=(--package "$package")
done

sweep+=("$@")

if [ -n "${DISPLAY:-}" ]; then
    exec "${sweep[@]}"
fi

exec xvfb-run -a -s "-screen 0 1600x1200x24" "${sweep[@]}"
