#!/usr/bin/env bash
# Starts Kelvora Talviren's standalone application on a virtual screen of each
# given size, captures its window and checks that it shows the console: the
# whole 1260 x 920 console where the screen has room (scaled down as a whole
# where it has not), with its backdrop and accent colours at known points.
# Usage: check-console-window.sh <binary> <window title> [WIDTHxHEIGHT ...]
set -euo pipefail

binary="$1"
title="$2"
shift 2

if [ "${1:-}" = "--inner" ]; then
    inner=1
    shift
else
    inner=0
fi

screens=("$@")
[ "${#screens[@]}" -gt 0 ] || screens=(1600x1200 1366x768)

if [ "$inner" -eq 0 ]; then
    for screen in "${screens[@]}"; do
        xvfb-run -a -s "-screen 0 ${screen}x24" "$0" "$binary" "$title" --inner "$screen"
    done
    exit 0
fi

screen="${screens[0]}"
screen_w="${screen%x*}"
screen_h="${screen#*x}"

# Room the standalone window takes around the console (MainPluginEditor).
chrome_w=16
chrome_h=90
console_w=1260
console_h=920

work="$(mktemp -d)"
app_pid=""
# Quitting is another test's concern: an application that has not quit 30 s
# after SIGTERM is killed, so this check never outlasts its own bounds.
cleanup() {
    if [ -n "$app_pid" ]; then
        kill "$app_pid" 2>/dev/null || true
        for _ in $(seq 1 120); do
            kill -0 "$app_pid" 2>/dev/null || break
            sleep 0.25
        done
        if kill -0 "$app_pid" 2>/dev/null; then
            echo "[$screen] $title had not quit 30 s after SIGTERM: killed"
            kill -KILL "$app_pid" 2>/dev/null || true
        fi
        wait "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "[$screen] $*"
    [ -f "$work/out.log" ] && tail -20 "$work/out.log"
    exit 1
}

mkdir -p "$work/home"
HOME="$work/home" "$binary" >"$work/out.log" 2>&1 &
app_pid=$!

window=""
for _ in $(seq 1 40); do
    kill -0 "$app_pid" 2>/dev/null || fail "$title exited early"
    window="$(timeout 20 xdotool search --name "$title" 2>/dev/null | head -n 1 || true)"
    [ -n "$window" ] && break
    sleep 0.5
done
[ -n "$window" ] || fail "no window titled '$title' appeared"

# The scale the console picks for this screen, and its size on screen.
scale="$(awk -v w="$screen_w" -v h="$screen_h" -v cw="$chrome_w" -v ch="$chrome_h" \
              -v ew="$console_w" -v eh="$console_h" \
              'BEGIN { s = 1; a = (w - cw) / ew; b = (h - ch) / eh; if (a < s) s = a; if (b < s) s = b; printf "%.6f", s }')"
shown_w="$(awk -v s="$scale" -v e="$console_w" 'BEGIN { printf "%d", e * s + 0.5 }')"
shown_h="$(awk -v s="$scale" -v e="$console_h" 'BEGIN { printf "%d", e * s + 0.5 }')"

# Red, green and blue (0..255) of one pixel of the capture.
pixel() {
    timeout 20 convert "$work/window.png" -format \
        "%[fx:int(255*p{$1,$2}.r+0.5)] %[fx:int(255*p{$1,$2}.g+0.5)] %[fx:int(255*p{$1,$2}.b+0.5)]" info:
}

# Whether a pixel lies within a tolerance of a colour.
near() {
    local r g b
    read -r r g b <<<"$(pixel "$1" "$2")"
    awk -v r="$r" -v g="$g" -v b="$b" -v R="$3" -v G="$4" -v B="$5" -v t="$6" \
        'BEGIN { d = r - R; e = g - G; f = b - B; exit !(d*d <= t*t && e*e <= t*t && f*f <= t*t) }'
}

# A point of the console (unscaled coordinates) in the capture: the console
# fills the window's width inside its border and sits at its bottom.
at() {
    awk -v x="$1" -v y="$2" -v s="$scale" -v ox="$origin_x" -v oy="$origin_y" \
        'BEGIN { printf "%d %d", ox + x * s, oy + y * s }'
}

# The window paints once its peer is up: capture until the backdrop shows.
ok=0
for _ in $(seq 1 30); do
    timeout 20 import -window "$window" "$work/window.png" 2>/dev/null || true

    if [ -s "$work/window.png" ]; then
        read -r win_w win_h <<<"$(timeout 20 identify -format "%w %h" "$work/window.png")"
        border=$(( (win_w - shown_w) / 2 ))
        origin_x=$border
        origin_y=$(( win_h - border - shown_h ))

        if near $(at 3 3) 7 9 17 4 && near $(at 1256 916) 7 9 17 4; then
            ok=1
            break
        fi
    fi
    sleep 0.5
done
[ "$ok" -eq 1 ] || fail "the console's backdrop never showed in the window"

[ "$win_w" -le "$screen_w" ] && [ "$win_h" -le "$screen_h" ] \
    || fail "window ${win_w}x${win_h} runs off the ${screen_w}x${screen_h} screen"
[ "$border" -ge 0 ] && [ "$border" -le 4 ] \
    || fail "window ${win_w}x${win_h} does not hold a ${shown_w}x${shown_h} console"
[ "$origin_y" -ge 0 ] && [ "$origin_y" -le 80 ] \
    || fail "window ${win_w}x${win_h} shows ${origin_y} pixels above a ${shown_w}x${shown_h} console"

# The accent: a pad's gain track, and at full size the panel's outline.
near $(at 150 746) 103 246 210 24 || fail "no accent on pad 1's gain track at $(at 150 746): $(pixel $(at 150 746))"

if [ "$shown_w" -eq "$console_w" ]; then
    read -r r g b <<<"$(pixel $(at 10 460))"
    [ "$g" -gt 96 ] && [ $((g - r)) -gt 48 ] || fail "no accent outline at $(at 10 460): $r $g $b"
    near $(at 30 150) 16 19 31 4 || fail "no waveform panel at $(at 30 150): $(pixel $(at 30 150))"
fi

echo "[$screen] $title shows its console at ${shown_w}x${shown_h} (scale $scale) in a ${win_w}x${win_h} window."
