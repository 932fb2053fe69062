#!/usr/bin/env bash
# Drives Kelvora Talviren's standalone application on a virtual screen the way
# a performer does, with xdotool: the Record button and its save dialog,
# digit keys 1 to 8 for the pads, deck A's Cue button, Record again to stop,
# and checks the take's files and the events it logged. Then it quits the
# application while a take records and while a plug-in scan runs, and checks
# that it ends cleanly with the take complete. Screenshots of each step go
# to the given folder. A VST3 bundle that is slow to load keeps the scan busy.
# Usage: e2e-console.sh <binary> <window title> <screenshot folder> <slow VST3 bundle>
set -euo pipefail

binary="$1"
title="$2"
shots="$3"
bundle="$(cd "$4" && pwd)"

# Its own virtual screen, large enough for the whole console at full size.
if [ -z "${KELVORA_E2E_INNER:-}" ]; then
    KELVORA_E2E_INNER=1 exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
fi

mkdir -p "$shots"
rm -f "$shots"/*.png

work="$(mktemp -d)"
app_pid=""
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL: $*"
    [ -f "$work/out.log" ] && tail -20 "$work/out.log"
    exit 1
}

# Console coordinates (MainPluginEditor's fixed layout) of what is clicked.
record_x=779; record_y=602   # recordButton 724, 590, 110 x 24
cue_a_x=367;  cue_a_y=252    # deck A's cueButton 346, 236, 42 x 32
scan_x=555;   scan_y=119     # scanButton 516, 104, 78 x 30

start_app() {
    HOME="$work/home" "$binary" >"$work/out.log" 2>&1 &
    app_pid=$!
    window=""

    # Generous bounds: a loaded two-core machine can take a while to start it.
    for _ in $(seq 1 240); do
        kill -0 "$app_pid" 2>/dev/null || fail "$title exited early"
        window="$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        sleep 0.25
    done
    [ -n "$window" ] || fail "no window titled '$title' appeared"

    # The console sits at the bottom of the window, centred in its width,
    # once the window has its size.
    local WIDTH=0 HEIGHT=0 X Y SCREEN
    for _ in $(seq 1 120); do
        eval "$(xdotool getwindowgeometry --shell "$window")"
        [ "$WIDTH" -ge 1260 ] && [ "$HEIGHT" -ge 920 ] && break
        sleep 0.25
    done
    origin_x=$(( (WIDTH - 1260) / 2 ))
    origin_y=$(( HEIGHT - origin_x - 920 ))
    [ "$origin_x" -ge 0 ] && [ "$origin_y" -ge 0 ] || fail "window ${WIDTH}x${HEIGHT} does not hold the whole console"

    # Wait for the console's first paint: its near-black backdrop at a corner.
    local painted=0
    for _ in $(seq 1 160); do
        import -window "$window" "$work/window.png" 2>/dev/null || true
        if [ -s "$work/window.png" ]; then
            local rgb
            rgb="$(convert "$work/window.png" -format "%[fx:int(255*p{$((origin_x + 3)),$((origin_y + 3))}.r)] %[fx:int(255*p{$((origin_x + 3)),$((origin_y + 3))}.b)]" info: 2>/dev/null || true)"
            [ "$rgb" = "7 17" ] && { painted=1; break; }
        fi
        sleep 0.25
    done
    [ "$painted" -eq 1 ] || fail "the console never painted"
}

shot() {
    import -window root "$shots/$1.png" 2>/dev/null || true
}

click_console() {
    xdotool mousemove --window "$window" $((origin_x + $1)) $((origin_y + $2)) click 1
    sleep 0.3
}

# There is no window manager on the virtual screen to give the window the
# keyboard back after a dialog: xdotool does that, and a click on the
# console's backdrop gives the console the keyboard, as on a desktop.
keys_to_console() {
    xdotool windowfocus "$window" 2>/dev/null || true
    click_console 10 460
    xdotool key --delay 40 "$@"
    sleep 0.3
}

# Record: the save dialog opens; the file name is typed into it.
record_to() {
    click_console "$record_x" "$record_y"
    local dialog=""

    for _ in $(seq 1 50); do
        dialog="$(xdotool search --name "Save Talviren master recording" 2>/dev/null | head -n 1 || true)"
        [ -n "$dialog" ] && break
        sleep 0.2
    done
    [ -n "$dialog" ] || fail "the Record button opened no save dialog"
    shot "$2"

    local WIDTH HEIGHT X Y SCREEN
    eval "$(xdotool getwindowgeometry --shell "$dialog")"
    xdotool mousemove --window "$dialog" $((WIDTH / 2)) $((HEIGHT - 62)) click --repeat 3 1
    sleep 0.2
    xdotool key ctrl+a
    xdotool type --delay 2 "$1"
    # The first Return takes the typed path, the second confirms it.
    xdotool key Return
    sleep 0.3
    xdotool key Return

    for _ in $(seq 1 50); do
        [ -f "$1" ] && break
        sleep 0.2
    done
    [ -f "$1" ] || fail "no recording started on $1"
}

# Quits as a keyboard break does (JUCE quits the application) and waits.
quit_app() {
    kill -INT "$app_pid"

    for _ in $(seq 1 100); do
        kill -0 "$app_pid" 2>/dev/null || break
        sleep 0.1
    done
    kill -0 "$app_pid" 2>/dev/null && fail "$title did not quit within 10 s ($1)"

    local status=0
    wait "$app_pid" || status=$?
    app_pid=""
    [ "$status" -eq 0 ] || fail "$title ended with status $status ($1)"
}

count() {
    grep -o "$1" "$2" | wc -l
}

check_take() {
    local base="$1"
    for suffix in "" -mic -deck-A -deck-B -deck-C -deck-D; do
        local wav="$work/takes/$base$suffix.wav"
        [ -s "$wav" ] || fail "$wav is missing or empty"
        [ "$(head -c 4 "$wav")" = "RIFF" ] || fail "$wav is no WAV file"
    done
    for doc in events arrangement; do
        [ -s "$work/takes/$base-$doc.json" ] || fail "$base-$doc.json is missing"
    done
    grep -q '"type": "record_stop"' "$work/takes/$base-events.json" || fail "$base-events.json does not end the take"
}

mkdir -p "$work/home" "$work/takes"

# 1. A take with the eight pads and a cue.
start_app
shot 01-console
record_to "$work/takes/take.wav" 02-save-dialog
shot 03-recording
keys_to_console 1 2 3 4 5 6 7 8
click_console "$cue_a_x" "$cue_a_y"
shot 04-pads-and-cue
click_console "$record_x" "$record_y"
sleep 0.5
shot 05-saved

check_take take
events="$work/takes/take-events.json"
[ "$(count '"type": "pad_trigger"' "$events")" -eq 8 ] || fail "keys 1 to 8 logged $(count '"type": "pad_trigger"' "$events") pad triggers"
for n in 1 2 3 4 5 6 7 8; do
    grep -q "\"type\": \"pad_trigger\", \"deck\": \"\", \"parameter\": \"pad\", \"value\": \"$n\"" "$events" || fail "no trigger of pad $n"
done
[ "$(count '"type": "cue_jump"' "$events")" -eq 1 ] || fail "Cue logged no cue_jump"
grep -q '"type": "cue_jump", "deck": "Deck A", "parameter": "cue", "value": "start"' "$events" || fail "the cue_jump is not deck A's"

# 2. Quitting while a take records finishes the take.
record_to "$work/takes/late.wav" 06-save-dialog-again
keys_to_console 3
shot 07-recording-before-quit
quit_app "while recording"
check_take late
grep -q '"type": "pad_trigger", "deck": "", "parameter": "pad", "value": "3"' "$work/takes/late-events.json" || fail "the pad pressed before quitting is not in the take"

# 3. Quitting while a plug-in scan runs, as soon as its thread shows up; the
# slow bundle in the user's VST3 folder keeps it busy meanwhile.
scan_thread_running() {
    local comm name
    for comm in /proc/"$app_pid"/task/*/comm; do
        read -r name <"$comm" 2>/dev/null || continue
        [ "$name" = "Plug-in scan" ] && return 0
    done
    return 1
}

[ -d "$bundle" ] || fail "no VST3 bundle at $bundle"
mkdir -p "$work/home/.vst3"
ln -s "$bundle" "$work/home/.vst3/"

start_app
shot 08-before-scan

# A click that comes while the new window is still settling can go amiss:
# the button is pressed again until the scan shows up.
scanning=0
for _ in 1 2 3; do
    xdotool mousemove --window "$window" $((origin_x + scan_x)) $((origin_y + scan_y)) click 1
    deadline=$(( $(date +%s%N) + 1500000000 ))
    while [ "$(date +%s%N)" -lt "$deadline" ]; do
        scan_thread_running && { scanning=1; break; }
    done
    [ "$scanning" -eq 1 ] && break
done
[ "$scanning" -eq 1 ] || fail "Scan FX started no scan"

# By now the scan is loading the slow bundle: the quit waits for that file.
sleep 0.3
quit_app "while scanning"

echo "$title: pads, cue and a take driven from its window; it quit cleanly while recording and while scanning."
