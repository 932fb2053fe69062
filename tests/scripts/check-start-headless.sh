#!/usr/bin/env bash
# Checks scripts/start-app.sh on a machine without a display: it must say
# that the application runs invisibly and how to see it, the window must be
# on the virtual screen it names, and stopping the script must quit the
# application the way closing its window does (status 0, its state saved in
# its settings file) and close the virtual screen, leaving nothing behind.
# Three ways to stop it: Ctrl+C in its terminal (SIGINT to the whole process
# group), SIGTERM to the script, SIGHUP to the script. Runs with a
# throw-away HOME.
# Usage: check-start-headless.sh <binary> <application name>
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
binary="$1"
name="$2"

work="$(mktemp -d)"
pid=""
how=""

cleanup() {
    [ -n "$pid" ] && kill -KILL -- "-$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

fail() {
    echo "FAIL [$how]: $*"
    cat "$log"
    exit 1
}

for how in "Ctrl+C" "SIGTERM to the script" "SIGHUP to the script"; do
    home="$work/home-${how// /-}"
    log="$home/start.log"
    mkdir -p "$home"

    # Its own process group, so Ctrl+C can be sent the way a terminal does.
    env -u DISPLAY HOME="$home" setsid "$root/scripts/start-app.sh" "$binary" "$name" >"$log" 2>&1 &
    pid=$!

    display=""
    for _ in $(seq 1 600); do
        if grep -q "running INVISIBLY" "$log"; then
            display="$(grep -o "screen :[0-9]*" "$log" | head -n 1 | cut -d ' ' -f 2)"
        fi
        [ -n "$display" ] && break
        sleep 0.1
    done

    if [ -z "$display" ] || ! grep -q "import -window root" "$log"; then
        fail "no plain message about the invisible window"
    fi

    found=0
    for _ in $(seq 1 240); do
        if DISPLAY="$display" xdotool search --name "^$name\$" >/dev/null 2>&1; then
            found=1
            break
        fi
        sleep 0.25
    done
    [ "$found" -eq 1 ] || fail "no window titled '$name' on the virtual screen $display"

    # The screen's server: the application's child (the script became the
    # application), and its socket while it runs.
    socket="/tmp/.X11-unix/X${display#:}"
    xvfb="$(pgrep -P "$pid" -x Xvfb || true)"
    [ -n "$xvfb" ] && [ -S "$socket" ] || fail "no virtual screen process for $display"

    case "$how" in
        "Ctrl+C")                kill -INT -- "-$pid" ;;
        "SIGTERM to the script") kill -TERM "$pid" ;;
        "SIGHUP to the script")  kill -HUP "$pid" ;;
    esac

    for _ in $(seq 1 120); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.25
    done
    kill -0 "$pid" 2>/dev/null && fail "$name did not quit within 30 s"

    status=0
    wait "$pid" || status=$?
    pid=""
    [ "$status" -eq 0 ] || fail "$name ended with status $status"

    grep -q 'name="filterState"' "$home/.config/$name.settings" 2>/dev/null \
        || fail "$name quit without saving its state in its settings file"

    for _ in $(seq 1 40); do
        kill -0 "$xvfb" 2>/dev/null || [ -e "$socket" ] || break
        sleep 0.25
    done
    kill -0 "$xvfb" 2>/dev/null && fail "the virtual screen $display (process $xvfb) is still running"
    [ -e "$socket" ] && fail "the virtual screen $display left its socket behind"

    echo "$name ran invisibly on $display, said so, and quit on $how with its state saved and the screen closed."
done
