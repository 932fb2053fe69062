#!/usr/bin/env bash
# Starts a standalone application with each of a set of damaged or hostile
# settings files (~/.config/<name>.settings) in a throw-away HOME and checks
# that it starts anyway: alive, idle (its main thread not spinning), its
# window on screen with a notice window beside it, the file renamed aside
# with its bytes kept; then that SIGTERM quits it with status 0 and a fresh
# settings file. These files once froze an application at start, read past
# a buffer or overflowed its stack inside JUCE's XML parser, or ended it in
# JUCE's base-64 decoder.
# Usage: check-start-files.sh <binary> <application name>
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib/app-window.sh"

binary="$1"
name="$2"

on_own_screen KELVORA_START_FILES_INNER "$@"

case_name=""
check_label() { echo "$name, $case_name"; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/check-run.sh"

# CPU time (user + system, in clock ticks) the process has used so far.
cpu_ticks() {
    local stat rest
    stat="$(cat "/proc/$1/stat")" || return 1
    rest="${stat##*) }"      # the name in brackets may hold spaces
    set -- $rest
    echo $(( ${12} + ${13} ))
}

# Writes one hostile settings file.
write_case() {
    case "$1" in
        processing-instruction)   # 32 bytes: text after a processing instruction
            printf '<PROPERTIES>x<?p?>y</PROPERTIES>' ;;
        cut-utf8)                 # 16 bytes: an attribute that ends in a UTF-8 lead byte
            printf '<PROPERTIES a="\303' ;;
        deep-nesting)             # 60 KB of nested elements behind a quote
            printf "<PROPERTIES a='\"'>"
            printf '<a>%.0s' $(seq 20000) ;;
        escaped-value)            # well-formed, but the audio setup inside would freeze JUCE's parser
            printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
            printf '  <VALUE name="audioSetup" val="&lt;DEVICESETUP&gt;x&lt;?p?&gt;y&lt;/DEVICESETUP&gt;"/>\n</PROPERTIES>\n' ;;
        negative-state-size)      # well-formed, but JUCE's base-64 decoder would allocate (size_t) -1 bytes
            printf '<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n'
            printf '  <VALUE name="filterState" val="-1.abc"/>\n</PROPERTIES>\n' ;;
    esac >"$2"
}

ticks_per_second="$(getconf CLK_TCK)"

# Per cent of a core the application uses over two seconds, from half a
# second after its window showed: the start-up has settled by then.
idle_percent() {
    local before after
    sleep 0.5
    before="$(cpu_ticks "$pid")" || fail "it exited after showing its window"
    sleep 2
    after="$(cpu_ticks "$pid")" || fail "it exited after showing its window"
    echo $(( (after - before) * 100 / (2 * ticks_per_second) ))
}

# SIGTERM quits it with status 0.
quit_with_status_0() {
    quit_on_sigterm
    [ "$status" -eq 0 ] || fail "it ended with status $status after SIGTERM"
}

# The application's own idle cost, started without a settings file and
# measured the same way: a damaged file may add nothing that lasts. This
# build's cost, not a fixed figure, since a sanitizer build's editor timers
# alone keep it busy (ThreadSanitizer's near a whole core).
case_name="no settings file"
mkdir -p "$work/home-clean/.config"
HOME="$work/home-clean" "$binary" >"$work/out.log" 2>&1 &
pid=$!
find_window "$pid" "$name"
clean_idle="$(idle_percent)"
quit_with_status_0

for case_name in processing-instruction cut-utf8 deep-nesting escaped-value negative-state-size; do
    home="$work/home-$case_name"
    mkdir -p "$home/.config"
    settings="$home/.config/$name.settings"
    write_case "$case_name" "$work/original"
    cp "$work/original" "$settings"

    HOME="$home" "$binary" >"$work/out.log" 2>&1 &
    pid=$!

    find_window "$pid" "$name"

    notice=""
    for _ in $(seq 1 40); do
        notice="$(xdotool search --name "^$name: settings reset\$" 2>/dev/null | head -n 1 || true)"
        [ -n "$notice" ] && break
        sleep 0.25
    done
    [ -n "$notice" ] || fail "no notice says that the settings were reset"
    grep -q "settings file was unreadable" "$work/out.log" || fail "nothing on standard error about the settings file"

    # Idle: a frozen parser kept the main thread at a whole core. An idle
    # release build uses a few per cent, a spinning thread on a loaded
    # machine still half: 35 points above the clean start tell them apart.
    busy="$(idle_percent)"
    [ "$busy" -lt $(( clean_idle + 35 )) ] || fail "it uses ${busy} % of a core while idle (${clean_idle} % after a clean start)"

    aside=("$home/.config/$name.settings.corrupt-"*)
    [ "${#aside[@]}" -eq 1 ] && [ -f "${aside[0]}" ] || fail "the settings file was not renamed aside: $(ls "$home/.config")"
    cmp -s "${aside[0]}" "$work/original" || fail "the file set aside does not hold the original bytes"

    quit_with_status_0
    head -n 3 "$settings" 2>/dev/null | grep -q "<PROPERTIES>" || fail "no fresh settings file after quitting"

    echo "$name started with the '$case_name' settings file: set aside, said so, idle at ${busy} % of a core (${clean_idle} % after a clean start)."
done
