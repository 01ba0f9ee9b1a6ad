#!/usr/bin/env bash
# Builds the tests that need no window with AddressSanitizer and
# UndefinedBehaviorSanitizer, and the stream and chaos tests with
# ThreadSanitizer, and runs them. The window tests stay out: Mesa's software OpenGL and the X
# libraries report leaks of their own that are not ours to fix.
#   sanitizers.sh [TOP_BUILD_FOLDER]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
base=${1:-$top}

run_suite() {
    local folder=$1 flags=$2
    shift 2
    cmake -S "$top" -B "$folder" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVISTAMAT_WERROR=ON \
        -DCMAKE_CXX_FLAGS="$flags -fno-omit-frame-pointer" >/dev/null
    cmake --build "$folder" --target "$@" >/dev/null
    for suite in "$@"; do
        echo "$(basename "$folder"): $suite"
        "$folder/tests/$suite" --gtest_brief=1 >"$folder/$suite.log" 2>&1 || {
            tail -n 60 "$folder/$suite.log"
            echo "$suite failed under $(basename "$folder"); its output is in $folder/$suite.log"
            exit 1
        }
    done
}

UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
run_suite "$base/build-asan" "-fsanitize=address,undefined -fno-sanitize-recover=undefined" \
    config_tests ftp_unit_tests ftp_server_tests stream_tests app_tests chaos_tests
# Asio orders some handlers with fences, which TSan cannot model; it warns at
# compile time, and the suite has run clean under it.
TSAN_OPTIONS=halt_on_error=1 \
run_suite "$base/build-tsan" "-fsanitize=thread -O1 -Wno-tsan" stream_tests app_tests chaos_tests
echo "sanitizer builds done: no report"
