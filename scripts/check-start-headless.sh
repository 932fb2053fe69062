#!/usr/bin/env bash
# Checks scripts/start-app.sh on a machine without a display: it must say
# that the application runs invisibly and how to see it, the window must be
# on the virtual screen it names, and Ctrl+C must quit the application the
# way closing its window does (its settings file written) and close the
# virtual screen. Runs with a throw-away HOME.
# Usage: check-start-headless.sh <binary> <application name>
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
binary="$1"
name="$2"

home="$(mktemp -d)"
log="$home/start.log"
pid=""

cleanup() {
    [ -n "$pid" ] && kill -KILL -- "-$pid" 2>/dev/null || true
    rm -rf "$home"
}
trap cleanup EXIT

# Its own process group, so Ctrl+C can be sent the way a terminal does.
env -u DISPLAY HOME="$home" setsid "$root/scripts/start-app.sh" "$binary" "$name" >"$log" 2>&1 &
pid=$!

display=""
for _ in $(seq 1 100); do
    if grep -q "running INVISIBLY" "$log"; then
        display="$(grep -o "screen :[0-9]*" "$log" | head -n 1 | cut -d ' ' -f 2)"
    fi
    [ -n "$display" ] && break
    sleep 0.1
done

if [ -z "$display" ] || ! grep -q "import -window root" "$log"; then
    echo "No plain message about the invisible window:"
    cat "$log"
    exit 1
fi

found=0
for _ in $(seq 1 100); do
    if DISPLAY="$display" xdotool search --name "$name" >/dev/null 2>&1; then
        found=1
        break
    fi
    sleep 0.1
done

if [ "$found" -ne 1 ]; then
    echo "No window titled '$name' on the virtual screen $display."
    cat "$log"
    exit 1
fi

kill -INT -- "-$pid"

for _ in $(seq 1 200); do
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
done

if kill -0 "$pid" 2>/dev/null; then
    echo "$name did not quit on Ctrl+C."
    cat "$log"
    exit 1
fi

status=0
wait "$pid" || status=$?
pid=""

if [ ! -f "$home/.config/$name.settings" ]; then
    echo "$name quit (status $status) without writing its settings file."
    cat "$log"
    exit 1
fi

if [ -e "/tmp/.X${display#:}-lock" ]; then
    echo "The virtual screen $display is still open."
    cat "$log"
    exit 1
fi

echo "$name ran invisibly on $display, said so, and quit on Ctrl+C with its settings saved."
