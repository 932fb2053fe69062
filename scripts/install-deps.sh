#!/usr/bin/env bash
# Installs the Debian packages the suite needs to build, test and run;
# with --bench also those the benchmarks need (rendering the analysis
# evaluation sets, the music Debian ships that one of them is rendered from,
# and the open tempo tools they are compared with, and every package of the
# plug-in sweep's two halves in scripts/sweep-packages.txt); with
# --sweep-set HALF (tuning or heldback) also that half's packages only.
# Does nothing when every package is already present.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

# The packages of one half of the plug-in sweep's list, or of both with "all".
sweep_set() {
    awk -v half="$1" '!/^#/ && NF >= 2 && (half == "all" || $1 == half) { print $2 }' "$root/scripts/sweep-packages.txt"
}

packages=(
    build-essential cmake ninja-build pkg-config ccache
    juce-modules-source juce-tools
    librubberband-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    libasound2-dev libjack-jackd2-dev
    libfreetype-dev libfontconfig1-dev
    libx11-dev libxcomposite-dev libxcursor-dev libxext-dev libxinerama-dev libxrandr-dev libxrender-dev
    libgl-dev
    libflac-dev libvorbis-dev libogg-dev zlib1g-dev libpng-dev libjpeg-dev
    xvfb xauth x11-utils xdotool xclip imagemagick fonts-dejavu-core python3
    swh-lv2 mda-lv2 fomp invada-studio-plugins-lv2 zam-plugins x42-plugins
)

if [ "${1:-}" = "--bench" ]; then
    packages+=(
        fluidsynth fluid-soundfont-gm hydrogen-drumkits hydrogen-data sox
        bpm-tools aubio-tools
        python3-mido abcmidi abcm2ps timgm6mb-soundfont musescore-general-soundfont-small opl3-soundfont
        openttd-openmsx simutrans-data freedink-data planetblupi-music-midi freedoom lmms-common
        fretsonfire-songs-muldjord fretsonfire-songs-sectoid
        libopenmpt0 pingus-data pekka-kana-2-data heroes-sound-tracks biniax2-data ironseed-data tecnoballz-data
        gl-117-data freedroid-data bomberclone-data pachi-data rafkill-data madbomber-data circuslinux-data
    )
    mapfile -t -O "${#packages[@]}" packages < <(sweep_set all)
elif [ "${1:-}" = "--sweep-set" ]; then
    half="${2:?--sweep-set needs tuning or heldback}"
    mapfile -t -O "${#packages[@]}" packages < <(sweep_set "$half")
fi

missing=()
for package in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ "${#missing[@]}" -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
    sudo_cmd=(sudo)
fi

"${sudo_cmd[@]}" apt-get update
DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y --no-install-recommends "${missing[@]}"
