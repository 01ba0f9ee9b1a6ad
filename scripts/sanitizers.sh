#!/usr/bin/env bash
# Builds the suites that need no window with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the engine, stream, application and chaos
# suites with ThreadSanitizer, and runs them through ctest, two at a time.
# The window tests stay out: Mesa's software OpenGL and the X libraries
# report leaks of their own that are not ours to fix. The chaos run goes
# under ThreadSanitizer only: what it adds over the stream suites is
# threads meeting at random moments.
#   sanitizers.sh [TOP_BUILD_FOLDER]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
base=${1:-$top}

run_suites() {
    local folder=$1 flags=$2 skip=$3
    shift 3
    cmake -S "$top" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVISTAMAT_WERROR=ON \
        -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" >/dev/null
    cmake --build "$folder" --target "$@" >/dev/null
    echo "$(basename "$folder"): $*"
    # Suites not built here are registered as *_NOT_BUILT; they are not ours
    # to run in this folder.
    ctest --test-dir "$folder" -j2 --output-on-failure -E '_NOT_BUILT$' -LE "$skip" >"$folder/ctest.log" 2>&1 || {
        grep -E -A40 'Failed|\*\*\*' "$folder/ctest.log" | tail -n 80
        echo "a suite failed under $(basename "$folder"); the output is in $folder/ctest.log"
        exit 1
    }
    tail -n 3 "$folder/ctest.log"
}

UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
run_suites "$base/build-asan" "-fsanitize=address,undefined -fno-sanitize-recover=undefined" 'program|chaos|web|package' \
    config_tests ftp_unit_tests ftp_server_tests engine_tests stream_tests app_tests
# Asio orders some handlers with fences, which TSan cannot model; it warns at
# compile time, and the suites have run clean under it.
TSAN_OPTIONS=halt_on_error=1 \
run_suites "$base/build-tsan" "-fsanitize=thread -O1 -Wno-tsan" 'program|web|package' \
    engine_tests stream_tests app_tests chaos_tests
echo "sanitizer builds done: no report"
