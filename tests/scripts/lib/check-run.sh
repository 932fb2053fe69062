# The scratch folder and the started application of a check script, both
# gone when the script ends, however it ends. Sourced; the caller defines
# check_label, which prints what is being checked (fail names it).

work="$(mktemp -d)"
pid=""

cleanup() {
    if [ -n "$pid" ]; then
        kill -KILL "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# fail <message>: says what failed, with the end of the application's output.
fail() {
    echo "FAIL [$(check_label)]: $*"
    [ -f "$work/out.log" ] && tail -20 "$work/out.log"
    exit 1
}

# quit_on_sigterm: SIGTERM to the started application, which must end within
# 30 s; sets status to its exit status.
quit_on_sigterm() {
    kill -TERM "$pid"
    for _ in $(seq 1 120); do
        kill -0 "$pid" 2>/dev/null || break
        sleep 0.25
    done
    kill -0 "$pid" 2>/dev/null && fail "it did not quit within 30 s of SIGTERM"
    status=0
    wait "$pid" || status=$?
    pid=""
}
