#!/usr/bin/env bash
# Drives Kelvora Talviren's standalone application on a virtual screen the way
# a performer does, with xdotool: the Record button and its save dialog,
# digit keys 1 to 8 for the pads, deck A's Cue button, Record again to stop,
# and checks the take's files and the events it logged. Then a pad sample
# loaded through its dialog, deck A's Load dialog opened and cancelled and the
# pad's key pressed at once (the keys must work after a dialog without any
# help), and a drag on deck A's LOW knob; the take must hold the pad's sound
# and the knob's change. Then it quits the
# application while a take records and while a plug-in scan runs, and checks
# that it ends cleanly with the take complete. Screenshots of each step go
# to the given folder. A VST3 bundle that is slow to load keeps the scan busy.
# The audio plays into a sink that takes each stream at its own pace, as a
# sound card would: a take must last as long as it was played (within 5 %,
# wider in a sanitizer build), and the audio thread must run real-time (the
# run is root's, or has a real-time priority limit). Last, started where the
# system refuses real-time scheduling, the application must say once how to
# allow it.
# Usage: e2e-console.sh <binary> <window title> <screenshot folder> <slow VST3 bundle> <paced sink>
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib/app-window.sh"

binary="$1"
title="$2"
shots="$3"
bundle="$(cd "$4" && pwd)"
sink="$5"

# Its own virtual screen, large enough for the whole console at full size.
on_own_screen KELVORA_E2E_INNER "$@"

mkdir -p "$shots"
rm -f "$shots"/*.png

work="$(mktemp -d)"
app_pid=""
sink_pids=()
cleanup() {
    if [ -n "$app_pid" ] && kill -0 "$app_pid" 2>/dev/null; then
        kill -KILL "$app_pid" 2>/dev/null || true
        wait "$app_pid" 2>/dev/null || true
    fi
    for pid in "${sink_pids[@]}"; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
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
load_a_x=48;  load_a_y=252   # deck A's loadButton 24, 236, 48 x 32
low_a_x=397;  low_a_y=334    # deck A's lowSlider 374, 323, 46 x 22
pad3_load_x=661; pad3_load_y=755 # pad 3's loadButton 635, 735, 52 x 40

start_app() {
    HOME="$work/home" "$binary" >"$work/out.log" 2>&1 &
    app_pid=$!
    await_window "$app_pid" "$title" 1260 920 "$work"
}

# The same where the system refuses real-time scheduling: no real-time
# priority limit, and (for root) without the capability that overrides it.
start_app_without_realtime() {
    local drop=()
    if [ "$(id -u)" -eq 0 ]; then
        drop=(setpriv --inh-caps=-sys_nice --bounding-set=-sys_nice --)
    fi
    ( ulimit -r 0 && HOME="$work/home" exec "${drop[@]}" "$binary" ) >"$work/out.log" 2>&1 &
    app_pid=$!
    await_window "$app_pid" "$title" 1260 920 "$work"
}

# The scheduling policy (chrt's name for it, e.g. SCHED_FIFO) of the
# application's thread named $1; empty when there is no such thread.
thread_policy() {
    local comm name tid
    for comm in /proc/"$app_pid"/task/*/comm; do
        read -r name <"$comm" 2>/dev/null || continue
        if [ "$name" = "$1" ]; then
            tid="$(basename "$(dirname "$comm")")"
            chrt -p "$tid" 2>/dev/null | sed -n 's/.*scheduling policy: \([A-Z_]*\).*/\1/p'
            return 0
        fi
    done
}

# The audio thread's policy once it has played its first blocks (it asks
# for real-time scheduling at the first), or what it has after 10 s.
audio_thread_policy() {
    local policy=""
    for _ in $(seq 1 100); do
        policy="$(thread_policy "JUCE ALSA")"
        if [ "$policy" = "SCHED_FIFO" ] || [ "$policy" = "SCHED_RR" ]; then
            break
        fi
        sleep 0.1
    done
    echo "$policy"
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

# Clicks a button of the console that opens a dialog titled $3 and waits for
# the dialog. A click that comes while the window is still settling can go
# amiss: the button is pressed again until the dialog shows.
open_dialog() {
    dialog=""

    for _ in 1 2 3; do
        click_console "$1" "$2"

        for _ in $(seq 1 25); do
            dialog="$(xdotool search --name "$3" 2>/dev/null | head -n 1 || true)"
            [ -n "$dialog" ] && return 0
            sleep 0.2
        done
    done
    return 1
}

# Types the path $1 into the open file dialog and confirms it.
choose_in_dialog() {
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
}

now_ms() {
    echo $(( $(date +%s%N) / 1000000 ))
}

# Record: the save dialog opens; the file name is typed into it. The take
# starts when its master file appears (take_started, in ms).
record_to() {
    open_dialog "$record_x" "$record_y" "Save Talviren master recording" || fail "the Record button opened no save dialog"
    shot "$2"
    choose_in_dialog "$1"

    for _ in $(seq 1 500); do
        [ -f "$1" ] && break
        sleep 0.02
    done
    [ -f "$1" ] || fail "no recording started on $1"
    take_started="$(now_ms)"
}

# Record again stops the take (take_stopped, in ms).
stop_take() {
    take_stopped="$(now_ms)"
    click_console "$record_x" "$record_y"
}

# The take's master file must last as long as the take was played, within 5 %.
# A sanitizer build (scripts/sanitize.sh) runs the application several times
# slower: a click reaches it later and its audio thread can fall behind the
# sink's pace, so there the margin is wider; the take must still be whole.
take_margin=5
if readelf -d "$binary" 2>/dev/null | grep -Eq 'NEEDED.*lib(a|t)san'; then
    take_margin=25
fi
check_take_length() {
    local wav="$work/takes/$1.wav" held played
    held="$("$sink" seconds "$wav")" || fail "$wav has no length"
    played=$(( take_stopped - take_started ))
    awk -v held="$held" -v played="$played" -v margin="$take_margin" 'BEGIN { d = held * 1000 - played; if (d < 0) d = -d; exit !(d <= margin / 100 * played) }' \
        || fail "$1.wav holds $held s of a take played for $played ms (margin $take_margin %)"
    echo "$1.wav holds $held s of a take played for $played ms."
}

# A one-second 441 Hz square wave, 16-bit mono at 44100 Hz.
write_tone() {
    local period="$work/period.raw"
    : >"$period"
    for _ in $(seq 1 50); do printf '\x40\x1f' >>"$period"; done
    for _ in $(seq 1 50); do printf '\xc0\xe0' >>"$period"; done
    {
        printf 'RIFF\xac\x58\x01\x00WAVEfmt \x10\x00\x00\x00\x01\x00\x01\x00'
        printf '\x44\xac\x00\x00\x88\x58\x01\x00\x02\x00\x10\x00data\x88\x58\x01\x00'
        for _ in $(seq 1 441); do cat "$period"; done
    } >"$1"
}

# Bytes that are not zero in a WAV file's samples (past its header).
sounding_bytes() {
    tail -c +4097 "$1" | tr -d '\000' | wc -c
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
    # Stopping returns at once and the take is saved behind it: wait (as a
    # performer waits for "Saved") until its event log ends the take.
    for _ in $(seq 1 600); do
        grep -qs '"type": "record_stop"' "$work/takes/$base-events.json" && break
        sleep 0.1
    done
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

# A null audio sink that takes the audio at a sound card's pace, so the
# takes hold what was played: ALSA's default device becomes, for playback
# and for capture each, its file plugin over the null device, writing the
# stream (a WAV header, then every period) into a pipe of its own; the
# paced sink reads each pipe at the byte rate its header gives, so the
# device's writes block as a sound card's would (a bare null device would
# let the audio thread run unbounded).
mkfifo "$work/playback" "$work/capture"
{
    echo 'pcm.!default {'
    echo '    type asym'
    printf '    playback.pcm { type file slave.pcm "null" file "%s" format "wav" }\n' "$work/playback"
    printf '    capture.pcm { type file slave.pcm "null" file "%s" format "wav" }\n' "$work/capture"
    echo '}'
} >"$work/home/.asoundrc"
for stream in playback capture; do
    "$sink" pace "$work/$stream" >/dev/null 2>&1 &
    sink_pids+=($!)
done

# 1. The audio thread runs real-time; a take with the eight pads and a cue.
start_app
shot 01-console
policy="$(audio_thread_policy)"
if [ "$policy" != "SCHED_FIFO" ] && [ "$policy" != "SCHED_RR" ]; then
    fail "the audio thread runs ${policy:-nowhere}, not real-time"
fi
echo "The audio thread runs $policy."
if grep -q "audio runs at normal priority" "$work/out.log"; then
    fail "a real-time audio thread was said to be refused"
fi
record_to "$work/takes/take.wav" 02-save-dialog
shot 03-recording
keys_to_console 1 2 3 4 5 6 7 8
click_console "$cue_a_x" "$cue_a_y"
shot 04-pads-and-cue
sleep 2
stop_take
sleep 0.5
shot 05-saved

check_take take
check_take_length take
events="$work/takes/take-events.json"
[ "$(count '"type": "pad_trigger"' "$events")" -eq 8 ] || fail "keys 1 to 8 logged $(count '"type": "pad_trigger"' "$events") pad triggers"
for n in 1 2 3 4 5 6 7 8; do
    grep -q "\"type\": \"pad_trigger\", \"deck\": \"\", \"parameter\": \"pad\", \"value\": \"$n\"" "$events" || fail "no trigger of pad $n"
done
[ "$(count '"type": "cue_jump"' "$events")" -eq 1 ] || fail "Cue logged no cue_jump"
grep -q '"type": "cue_jump", "deck": "Deck A", "parameter": "cue", "value": "start"' "$events" || fail "the cue_jump is not deck A's"

# 2. Pad 3 gets a tone through its load dialog; a take starts; deck A's Load
# dialog opens and is cancelled, and the pad's key is pressed at once, with
# no click or window-manager help to give the console the keyboard back; then
# deck A's LOW knob is dragged across its middle.
write_tone "$work/tone.wav"
open_dialog "$pad3_load_x" "$pad3_load_y" "Load a one-shot sample" || fail "pad 3's load button opened no dialog"
choose_in_dialog "$work/tone.wav"
sleep 1
record_to "$work/takes/keys.wav" 06-save-dialog-keys
open_dialog "$load_a_x" "$load_a_y" "Load a deck track" || fail "deck A's Load button opened no dialog"
shot 07-load-dialog
# Escape cancels it; a key that comes while the new dialog is still taking
# the keyboard can go amiss, so Escape is pressed until the dialog is gone.
for _ in 1 2 3 4 5; do
    xdotool key Escape
    sleep 0.5
    [ -z "$(xdotool search --name "Load a deck track" 2>/dev/null | head -n 1 || true)" ] && break
done
[ -z "$(xdotool search --name "Load a deck track" 2>/dev/null | head -n 1 || true)" ] || fail "Escape did not cancel the Load dialog"
xdotool key 3
sleep 1.5
shot 08-pad-after-dialog

xdotool mousemove --window "$window" $((origin_x + low_a_x - 15)) $((origin_y + low_a_y)) mousedown 1
for step in 1 2 3 4 5 6; do
    xdotool mousemove --window "$window" $((origin_x + low_a_x - 15 + 6 * step)) $((origin_y + low_a_y - 4 * step))
    sleep 0.05
done
xdotool mouseup 1
sleep 0.5
shot 09-low-knob-dragged
stop_take
sleep 0.5

check_take keys
check_take_length keys
events="$work/takes/keys-events.json"
grep -q '"type": "pad_trigger", "deck": "", "parameter": "pad", "value": "3"' "$events" || fail "key 3 after the cancelled Load dialog triggered no pad"
[ "$(sounding_bytes "$work/takes/keys.wav")" -gt 20000 ] || fail "pad 3 did not sound in the take after the cancelled Load dialog"
low_changes="$(grep -o '"deck": "Deck A", "parameter": "eq_low", "value": "[^"]*"' "$events" | grep -vc '"value": "0.00"' || true)"
[ "$low_changes" -gt 0 ] || fail "dragging deck A's LOW knob did not change it"

# 3. Quitting while a take records finishes the take.
record_to "$work/takes/late.wav" 10-save-dialog-again
keys_to_console 3
shot 11-recording-before-quit
quit_app "while recording"
check_take late
grep -q '"type": "pad_trigger", "deck": "", "parameter": "pad", "value": "3"' "$work/takes/late-events.json" || fail "the pad pressed before quitting is not in the take"

# 4. Quitting while a plug-in scan runs, as soon as its thread shows up; the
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
shot 12-before-scan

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

# 5. Where the system refuses real-time scheduling, the application plays on
# and says once, in a notice and on standard error, how to allow it.
start_app_without_realtime
notice=""
for _ in $(seq 1 100); do
    notice="$(xdotool search --name "$title: audio not real-time" 2>/dev/null | head -n 1 || true)"
    [ -n "$notice" ] && break
    sleep 0.1
done
shot 13-realtime-refused
[ -n "$notice" ] || fail "no notice said that real-time scheduling was refused"
policy="$(thread_policy "JUCE ALSA")"
[ "$policy" = "SCHED_OTHER" ] || fail "the audio thread runs ${policy:-nowhere} where real-time scheduling is refused"
sleep 1
said="$(grep -c "audio runs at normal priority" "$work/out.log" || true)"
[ "$said" -eq 1 ] || fail "the refusal was said $said times on standard error"
grep -q 'rtprio' "$work/out.log" || fail "the refusal does not say how to allow real-time scheduling"
quit_app "after the refusal"

echo "$title: pads, cue and takes driven from its window, the pad keys after a cancelled dialog, a dragged EQ knob; takes as long as they were played; a real-time audio thread, or a notice where it is refused; it quit cleanly while recording and while scanning."
