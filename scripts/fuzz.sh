#!/usr/bin/env bash
# Builds the state fuzzer (saved states and trace texts, see
# tests/fuzz/StateFuzzer.cpp) with AddressSanitizer and
# UndefinedBehaviorSanitizer in its own build folder, then runs it for a
# while. A failure leaves the input that caused it in the artifacts folder;
# replay it with:  <build>/tests/fuzz/kelvora_state_fuzz --replay <file>
#
# Usage: scripts/fuzz.sh [seconds] [seed]     (defaults: 600 seconds, seed 1)
# Environment: KELVORA_FUZZ_BUILD_DIR (default build-fuzz/), KELVORA_JOBS,
#              KELVORA_FUZZ_ARTIFACTS (default <build>/fuzz-artifacts).
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
build_dir="${KELVORA_FUZZ_BUILD_DIR:-$root/build-fuzz}"
jobs="${KELVORA_JOBS:-$(nproc)}"
seconds="${1:-600}"
seed="${2:-1}"
artifacts="${KELVORA_FUZZ_ARTIFACTS:-$build_dir/fuzz-artifacts}"

"$root/scripts/install-deps.sh"

sanitizers="-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer"

generator=()
if command -v ninja >/dev/null 2>&1 && [ ! -f "$build_dir/Makefile" ]; then
    generator=(-G Ninja)
fi

cmake -S "$root" -B "$build_dir" "${generator[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$sanitizers" \
    -DCMAKE_CXX_FLAGS="$sanitizers" \
    -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=address,undefined" \
    -DKELVORA_BUILD_BENCHMARKS=OFF \
    -DKELVORA_WARNINGS_AS_ERRORS=OFF
cmake --build "$build_dir" --parallel "$jobs" --target kelvora_state_fuzz

mkdir -p "$artifacts"

export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

exec "$build_dir/tests/fuzz/kelvora_state_fuzz" --seconds "$seconds" --seed "$seed" --artifacts "$artifacts"
