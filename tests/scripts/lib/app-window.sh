# Finding an application's window on the virtual screen, for the scripts
# that drive the applications with xdotool. Sourced: the caller defines
# fail (prints its message and exits).

# on_own_screen <marker variable> <arguments...>
# Runs the calling script again with <arguments> on a virtual screen of its
# own (1600 x 1200), so that no other test's window can be taken for its
# application's or take a click or a key meant for it; returns at once in
# that second run, which <marker variable> marks.
on_own_screen() {
    local marker="$1"
    shift
    [ -z "${!marker:-}" ] || return 0
    export "$marker=1"
    exec xvfb-run -a -s "-screen 0 1600x1200x24" "$0" "$@"
}

# find_window <pid> <title>
# Waits (up to 60 s) for the window titled <title> of process <pid> and
# sets window; fails if the process ends first or no such window appears.
find_window() {
    local app_pid="$1" title="$2"
    window=""

    # Generous bounds: a loaded two-core machine can take a while to start it.
    for _ in $(seq 1 240); do
        kill -0 "$app_pid" 2>/dev/null || fail "$title exited at start"
        window="$(xdotool search --name "^$title\$" 2>/dev/null | head -n 1 || true)"
        [ -n "$window" ] && break
        sleep 0.25
    done
    [ -n "$window" ] || fail "no window titled '$title' appeared within 60 s"
}

# await_window <pid> <title> <editor width> <editor height> <scratch folder>
# Waits for the window titled <title> of process <pid>, for it to grow to
# hold the editor, and for the editor's first paint (its near-black
# backdrop at a corner). Sets window, WIDTH, HEIGHT, origin_x and origin_y:
# the editor's top left in the window, where it sits at the bottom,
# centred in the width.
await_window() {
    local app_pid="$1" title="$2" editor_w="$3" editor_h="$4" scratch="$5"
    find_window "$app_pid" "$title"

    local X Y SCREEN
    WIDTH=0
    HEIGHT=0
    local geometry
    for _ in $(seq 1 120); do
        # The window found first can go while the application starts (a
        # busy machine shows it): then the one that replaced it is found.
        if ! geometry="$(xdotool getwindowgeometry --shell "$window" 2>/dev/null)"; then
            sleep 0.25
            find_window "$app_pid" "$title"
            continue
        fi
        eval "$geometry"
        [ "$WIDTH" -ge "$editor_w" ] && [ "$HEIGHT" -ge "$editor_h" ] && break
        sleep 0.25
    done
    origin_x=$(( (WIDTH - editor_w) / 2 ))
    origin_y=$(( HEIGHT - origin_x - editor_h ))
    [ "$origin_x" -ge 0 ] && [ "$origin_y" -ge 0 ] || fail "window ${WIDTH}x${HEIGHT} does not hold the ${editor_w}x${editor_h} editor"

    local painted=0 r g b
    for _ in $(seq 1 160); do
        import -window "$window" "$scratch/window.png" 2>/dev/null || true
        if [ -s "$scratch/window.png" ]; then
            read -r r g b <<<"$(convert "$scratch/window.png" -format \
                "%[fx:int(255*p{$((origin_x + 3)),$((origin_y + 3))}.r)] %[fx:int(255*p{$((origin_x + 3)),$((origin_y + 3))}.g)] %[fx:int(255*p{$((origin_x + 3)),$((origin_y + 3))}.b)]" \
                info: 2>/dev/null || echo "0 0 0")"
            if [ $((r + g + b)) -gt 0 ] && [ "$r" -lt 32 ] && [ "$g" -lt 32 ] && [ "$b" -lt 40 ]; then
                painted=1
                break
            fi
        fi
        sleep 0.25
    done
    [ "$painted" -eq 1 ] || fail "the editor never painted"
}
