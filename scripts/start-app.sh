#!/usr/bin/env bash
# Starts a built application. On a machine without a display it runs the
# application on a virtual screen of its own and says so plainly, with the
# way to see the window.
#
# Usage: scripts/start-app.sh <binary> <application name> [arguments]
# Environment: KELVORA_SCREEN (size of the virtual screen, default 1600x1200x24).
set -euo pipefail

app="$1"
name="$2"
shift 2

if [ ! -x "$app" ]; then
    echo "$name is not built yet ($app is missing): scripts/run.sh builds it." >&2
    exit 1
fi

if [ -n "${DISPLAY:-}" ]; then
    exec "$app" "$@"
fi

# Xvfb picks a free display number itself and writes it out once it is
# ready, so two screens started at the same time never collide. It runs in
# a session of its own, so Ctrl+C in the terminal reaches the application
# alone, and it gets SIGTERM when the process that started it ends (setpriv's
# parent-death signal): that process is this script, which becomes the
# application below, so the screen goes with the application however that
# ends, and never before it.
number_file="$(mktemp)"
setsid setpriv --pdeathsig TERM Xvfb -displayfd 3 -screen 0 "${KELVORA_SCREEN:-1600x1200x24}" -nolisten tcp \
    3>"$number_file" >/dev/null 2>&1 &
xvfb_pid=$!
trap 'kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null; rm -f "$number_file"' EXIT

# Usually ready in a fraction of a second, but a busy machine can take much
# longer to load the server's libraries; a server that fails exits at once.
for _ in $(seq 1 600); do
    [ -s "$number_file" ] && break
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.1
done

if [ ! -s "$number_file" ]; then
    echo "There is no display here, and a virtual screen (Xvfb) could not be started." >&2
    exit 1
fi

display=":$(head -n 1 "$number_file")"
rm -f "$number_file"

cat <<MESSAGE
There is no display here, so $name is running INVISIBLY on the virtual
screen $display: it works and plays audio, but its window cannot be seen.
To see the window, take a picture of that screen from another terminal:
    DISPLAY=$display import -window root ~/kelvora-window.png
and open the picture in an image viewer (import is ImageMagick's), or run
the start command from a desktop session, where the window shows as usual.
Quit with Ctrl+C here.
MESSAGE

# The script becomes the application: a signal sent to the script (SIGINT,
# SIGTERM, SIGHUP) reaches the application itself, which quits as from its
# window, and the virtual screen follows it (see above).
trap - EXIT
export DISPLAY="$display"
exec "$app" "$@"
