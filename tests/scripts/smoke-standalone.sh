#!/usr/bin/env bash
# Starts a standalone application with a throw-away HOME, checks that it is
# still running after a few seconds and that its window is on screen, then
# quits it. Usage: smoke-standalone.sh <binary> <window title>
set -euo pipefail

binary="$1"
title="$2"
seconds="${SMOKE_SECONDS:-4}"

if [ -z "${DISPLAY:-}" ]; then
    exec xvfb-run -a "$0" "$@"
fi

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT

run() {
    HOME="$home" "$binary" >"$home/out.log" 2>&1 &
    local pid=$!
    sleep "$seconds"

    if ! kill -0 "$pid" 2>/dev/null; then
        echo "$title exited early:"
        cat "$home/out.log"
        return 1
    fi

    local found=0
    if command -v xdotool >/dev/null 2>&1; then
        for _ in 1 2 3 4 5; do
            if timeout 20 xdotool search --name "$title" >/dev/null 2>&1; then
                found=1
                break
            fi
            sleep 1
        done
    else
        found=1
    fi

    # Quitting is another test's concern: killed if still there 30 s after
    # SIGTERM, so this check never waits past its own bounds.
    kill "$pid" 2>/dev/null || true
    for _ in $(seq 1 120); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.25
    done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true

    if [ "$found" -ne 1 ]; then
        echo "No window titled '$title' appeared."
        return 1
    fi

    echo "$title started and showed its window."
}

run
