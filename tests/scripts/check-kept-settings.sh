#!/usr/bin/env bash
# Starts a standalone application with settings files it must not destroy,
# each in a throw-away HOME, quits it with SIGTERM and checks what is left:
#   unreadable  a settings file the user may not read (the application runs
#               as an ordinary user): a notice at start, "did not save" on
#               standard error at quit, status 1, the file's bytes and
#               permissions as they were
#   linked      a link into a dotfiles folder: read and written through, the
#               link kept and its target holding the fresh settings, status 0
#   dangling    a link into a dotfiles folder not made yet: a notice at start,
#               "did not save" at quit, status 1, the link as it was and
#               nothing made where it points
#   loop        a link to itself: as dangling
# Usage: check-kept-settings.sh <binary> <application name>
set -euo pipefail

. "$(dirname "${BASH_SOURCE[0]}")/lib/app-window.sh"

binary="$1"
name="$2"

on_own_screen KELVORA_KEPT_SETTINGS_INNER "$@"

case_name=""
check_label() { echo "$name, $case_name"; }
. "$(dirname "${BASH_SOURCE[0]}")/lib/check-run.sh"
chmod 755 "$work" # an ordinary user reaches its HOME in here

# Root reads any file: the unreadable case runs as "nobody", who needs the
# screen's key to draw its window. Anyone else is already ordinary.
ordinary=()
if [ "$(id -u)" -eq 0 ]; then
    cp "${XAUTHORITY:?xvfb-run sets it}" "$work/xauthority"
    chmod 644 "$work/xauthority"
    ordinary=(setpriv --reuid=65534 --regid=65534 --clear-groups)
fi

settings_text='<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="windowX" val="40"/>
  <VALUE name="windowY" val="30"/>
</PROPERTIES>'

# start <as-ordinary-user 0|1>: starts the application in $home.
start() {
    if [ "$1" -eq 1 ] && [ "${#ordinary[@]}" -gt 0 ]; then
        HOME="$home" XAUTHORITY="$work/xauthority" "${ordinary[@]}" "$binary" >"$work/out.log" 2>&1 &
    else
        HOME="$home" "$binary" >"$work/out.log" 2>&1 &
    fi
    pid=$!
    find_window "$pid" "$name"
}

# expect_notice <title suffix>: a notice window with that title appears.
expect_notice() {
    local notice=""
    for _ in $(seq 1 40); do
        notice="$(xdotool search --name "^$name: $1\$" 2>/dev/null | head -n 1 || true)"
        [ -n "$notice" ] && break
        sleep 0.25
    done
    [ -n "$notice" ] || fail "no notice titled '$name: $1'"
}

for case_name in unreadable linked dangling loop; do
    home="$work/home-$case_name"
    config="$home/.config"
    settings="$config/$name.settings"
    mkdir -p "$config"

    case "$case_name" in
        unreadable)
            printf '%s\n' "$settings_text" >"$settings"
            chmod 000 "$settings"
            [ "${#ordinary[@]}" -gt 0 ] && chown 65534:65534 "$home" "$config"
            start 1
            expect_notice "settings not read"
            grep -q "Permission denied" "$work/out.log" || fail "standard error does not say why the file was not read"
            quit_on_sigterm
            [ "$status" -eq 1 ] || fail "it ended with status $status, not 1"
            grep -q "did not save its settings" "$work/out.log" || fail "nothing at quit says the settings were not saved"
            [ "$(stat -c %a "$settings")" = "0" ] || fail "the file's permissions changed to $(stat -c %a "$settings")"
            chmod 600 "$settings"
            [ "$(cat "$settings")" = "$settings_text" ] || fail "the file was written over"
            ;;
        linked)
            mkdir -p "$home/dotfiles"
            printf '%s\n' "$settings_text" >"$home/dotfiles/$name.settings"
            ln -s "../dotfiles/$name.settings" "$settings"
            start 0
            quit_on_sigterm
            [ "$status" -eq 0 ] || fail "it ended with status $status"
            [ -L "$settings" ] && [ "$(readlink "$settings")" = "../dotfiles/$name.settings" ] || fail "the link was replaced"
            grep -q '"filterState"' "$home/dotfiles/$name.settings" || fail "the link's target does not hold the fresh settings"
            ;;
        dangling|loop)
            if [ "$case_name" = dangling ]; then
                link_text="../dotfiles-not-cloned/$name.settings"
                reason="which does not exist"
            else
                link_text="$name.settings"
                reason="loops"
            fi
            ln -s "$link_text" "$settings"
            start 0
            expect_notice "settings not read"
            grep -q "$reason" "$work/out.log" || fail "standard error does not say the link $reason"
            quit_on_sigterm
            [ "$status" -eq 1 ] || fail "it ended with status $status, not 1"
            grep -q "did not save its settings" "$work/out.log" || fail "nothing at quit says the settings were not saved"
            [ -L "$settings" ] && [ "$(readlink "$settings")" = "$link_text" ] || fail "the link was replaced"
            [ ! -e "$home/dotfiles-not-cloned" ] || fail "a folder was made where the link points"
            ;;
    esac

    # Nothing else named after the settings: no temporary or replacement file.
    others="$(find "$config" "$home" -maxdepth 2 -name "*$name.settings?*" 2>/dev/null | grep -v "/dotfiles/$name.settings\$" || true)"
    [ -z "$others" ] || fail "files were left beside the settings: $others"

    echo "$name with the '$case_name' settings file: left as it should be."
done
