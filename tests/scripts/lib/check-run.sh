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
