#!/usr/bin/env bash
# Builds the whole suite with a sanitizer in its own build folder and runs
# every CTest test under a virtual X server, ending with CTest's summary.
#
#   asan: AddressSanitizer + UndefinedBehaviorSanitizer (leaks checked at
#         every process exit) in build-asan/
#   tsan: ThreadSanitizer in build-tsan/
#
# Usage: scripts/sanitize.sh asan|tsan [ctest args]   (e.g. -R arp_ or -L x)
# Environment: KELVORA_JOBS (parallel build jobs and tests, default all
#              cores), KELVORA_SANITIZE_BUILD_DIR (the build folder).
# A report fails the test it comes from. Findings in JUCE's and the system's
# libraries that are not the suite's own are suppressed by the files in
# scripts/sanitizers/, each entry with its reason.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
kind="${1:-}"
shift || true
jobs="${KELVORA_JOBS:-$(nproc)}"
suppressions="$root/scripts/sanitizers"

case "$kind" in
    asan)
        sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined"
        ;;
    tsan)
        sanitizers="-fsanitize=thread"
        ;;
    *)
        echo "usage: $0 asan|tsan [ctest args]" >&2
        exit 2
        ;;
esac

build_dir="${KELVORA_SANITIZE_BUILD_DIR:-$root/build-$kind}"

"$root/scripts/install-deps.sh"

generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build_dir/Makefile" ]; then
    generator=(-G Ninja)
fi

# Optimised with debug information, so that reports name file and line and
# the tests run at a usable speed; NDEBUG as in the release build the tests
# are written for. Benchmarks are left out: they time, they do not test.
cmake -S "$root" -B "$build_dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$sanitizers -fno-omit-frame-pointer" \
    -DCMAKE_CXX_FLAGS="$sanitizers -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers" \
    -DCMAKE_SHARED_LINKER_FLAGS="$sanitizers" \
    -DCMAKE_MODULE_LINKER_FLAGS="$sanitizers" \
    -DKELVORA_BUILD_BENCHMARKS=OFF
cmake --build "$build_dir" --parallel "$jobs"

# Every process the tests start (test executables, the applications the
# scripts start, the plug-ins they load) reads these.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:detect_stack_use_after_return=1:check_initialization_order=1:verify_asan_link_order=0}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$suppressions/lsan.supp:print_suppressions=0}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"
export TSAN_OPTIONS="${TSAN_OPTIONS:-suppressions=$suppressions/tsan.supp:second_deadlock_stack=1:print_suppressions=0}"

# JUCE loads libX11 itself and unloads it at shutdown, before the leak check:
# libX11's process-long locale caches then read as leaks of an unknown
# module. Loaded from the start it stays mapped to the end, and those caches
# stay reachable. (Hence verify_asan_link_order=0 above: libX11 then comes
# before the sanitizer's runtime in the load order, which is harmless, as
# every library's malloc still resolves to the sanitizer's.)
if [ "$kind" = asan ]; then
    export LD_PRELOAD="libX11.so.6${LD_PRELOAD:+:$LD_PRELOAD}"
fi

cd "$build_dir"
xvfb-run -a -s "-screen 0 1600x1200x24" \
    ctest --output-on-failure --parallel "$jobs" "$@"
