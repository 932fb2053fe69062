#!/usr/bin/env bash
# SIGINT, SIGTERM and SIGHUP quit a standalone application the way closing
# its window does: its state and settings saved, a running take finished,
# status 0. Four runs in one throw-away HOME, each started on what the run
# before it saved:
#   1. change a parameter through the window, SIGINT
#   2. change it again, SIGTERM
#   3. change it again, SIGHUP; a typed value is left in its text box
#      unconfirmed (no Return), as by a performer who closes the terminal
#      while typing: it must be saved all the same
#   4. change nothing, SIGTERM: the value of run 3 must have come back
# After each run the settings file must hold the expected value. A parameter
# is changed by typing into a knob's text box ("type X,Y V1 V2 V3": the box
# at X,Y of the editor, one value per run) or by clicking a toggle that is
# off by default ("toggle X,Y"). With "take X,Y" (Kelvora Talviren) runs 1
# to 3 also record a take, started with the Record button at X,Y of the
# editor, and its six WAV files and two JSON documents must be complete.
# Usage: check-quit-signals.sh <binary> <window title> <probe> <editor WxH>
#            <parameter id> type X,Y V1 V2 V3 | toggle X,Y [take X,Y]
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib/app-window.sh"

binary="$1"
title="$2"
probe="$3"
editor_w="${4%x*}"
editor_h="${4#*x}"
parameter="$5"
edit="$6"
edit_x="${7%,*}"
edit_y="${7#*,}"
shift 7

values=()
take_x=""
take_y=""
if [ "$edit" = "type" ]; then
    values=("$1" "$2" "$3")
    shift 3
fi
if [ "${1:-}" = "take" ]; then
    take_x="${2%,*}"
    take_y="${2#*,}"
fi

on_own_screen KELVORA_QUIT_SIGNALS_INNER "$binary" "$title" "$probe" \
    "${editor_w}x${editor_h}" "$parameter" "$edit" "$edit_x,$edit_y" "${values[@]}" ${take_x:+take "$take_x,$take_y"}

step=""
check_label() { echo "$title, $step"; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/check-run.sh"

home="$work/home"
mkdir -p "$home" "$work/takes"
settings="$home/.config/$title.settings"

start_app() {
    HOME="$home" "$binary" >"$work/out.log" 2>&1 &
    pid=$!
    await_window "$pid" "$title" "$editor_w" "$editor_h" "$work"
}

click_editor() {
    xdotool mousemove --window "$window" $((origin_x + $1)) $((origin_y + $2)) click 1
    sleep 0.3
}

# There is no window manager on the virtual screen: xdotool gives the window
# the keyboard.
# change_parameter [<value> [unconfirmed]]
change_parameter() {
    xdotool windowfocus "$window" 2>/dev/null || true

    if [ "$edit" = "type" ]; then
        click_editor "$edit_x" "$edit_y"
        xdotool key ctrl+a
        xdotool type --delay 20 -- "$1"
        [ "${2:-}" = unconfirmed ] || xdotool key Return
    else
        click_editor "$edit_x" "$edit_y"
    fi
    sleep 0.3
}

# Record: the save dialog opens; the file name is typed into it. A click
# that comes while the window is still settling (a busy machine can keep it
# settling for a while) can go amiss: the button is pressed again until the
# dialog shows.
start_take() {
    local dialog=""

    for _ in 1 2 3; do
        click_editor "$take_x" "$take_y"

        for _ in $(seq 1 50); do
            dialog="$(xdotool search --name "Save Talviren master recording" 2>/dev/null | head -n 1 || true)"
            [ -n "$dialog" ] && break
            sleep 0.2
        done
        [ -n "$dialog" ] && break
    done
    [ -n "$dialog" ] || fail "the Record button opened no save dialog"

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
    [ -f "$1" ] || fail "no take started on $1"
    sleep 0.5
}

quit_with() {
    kill -s "$1" "$pid"

    for _ in $(seq 1 120); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.25
    done
    kill -0 "$pid" 2>/dev/null && fail "it did not quit within 30 s of SIG$1"

    local status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "it ended with status $status after SIG$1"
}

check_value() {
    local stored
    stored="$("$probe" param "$settings" "$parameter" 2>&1)" || fail "the settings hold no state with $parameter: $stored"
    awk -v a="$stored" -v b="$1" 'BEGIN { d = a - b; exit !(d < 0.001 && d > -0.001) }' \
        || fail "$parameter is $stored in the saved settings, expected $1"
}

check_take() {
    local base="$work/takes/$1" suffix report
    for suffix in "" -mic -deck-A -deck-B -deck-C -deck-D; do
        report="$("$probe" wav "$base$suffix.wav" 2>&1)" || fail "take $1$suffix.wav: $report"
    done
    for suffix in -events -arrangement; do
        report="$("$probe" json "$base$suffix.json" 2>&1)" || fail "take $1$suffix.json: $report"
    done
    grep -q '"type": "record_stop"' "$base-events.json" || fail "$1-events.json does not end the take"
}

signals=(INT TERM HUP TERM)
toggled=(1 0 1 1)

for run in 1 2 3 4; do
    signal="${signals[$((run - 1))]}"
    step="run $run, SIG$signal"
    start_app

    if [ "$run" -le 3 ]; then
        if [ "$edit" = "type" ]; then
            change_parameter "${values[$((run - 1))]}" $([ "$run" -eq 3 ] && echo unconfirmed)
        else
            change_parameter
        fi
        [ -n "$take_x" ] && start_take "$work/takes/take-$run.wav"
    fi

    quit_with "$signal"

    if [ "$edit" = "type" ]; then
        expected="${values[$(( run < 3 ? run - 1 : 2 ))]}"
    else
        expected="${toggled[$((run - 1))]}"
    fi
    check_value "$expected"

    if [ -n "$take_x" ] && [ "$run" -le 3 ]; then
        check_take "take-$run"
    fi

    echo "$title: run $run quit on SIG$signal with $parameter = $expected saved."
done

echo "$title quit on SIGINT, SIGTERM and SIGHUP as from its window, and started again with what it saved."
