#!/usr/bin/env bash
# Builds the libFuzzer targets with clang and runs each for a short while
# (SECONDS each, 30 by default) from a copy of its seed corpus, so that a
# parser regression shows up in make test. Longer runs: pass more seconds.
#   fuzz-smoke.sh BUILD_FOLDER [SECONDS]
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=$1
seconds=${2:-30}
cmake -S "$top/fuzz" -B "$build" -G Ninja -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build "$build" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
for target in config_reader:config reply_parser:reply pasv_reply:pasv names:names; do
    name=${target%%:*}
    corpus=${target##*:}
    cp -r "$top/fuzz/corpus/$corpus" "$work/$corpus"
    echo "fuzzing $name for ${seconds}s"
    "$build/fuzz_$name" -max_total_time="$seconds" -rss_limit_mb=2048 -print_final_stats=1 \
        -artifact_prefix="$work/" "$work/$corpus" 2>"$work/$name.log" || {
        tail -n 40 "$work/$name.log"
        mkdir -p "$build/crashes" && cp "$work"/crash-* "$work"/leak-* "$work"/timeout-* "$build/crashes/" 2>/dev/null || true
        echo "fuzz_$name found a fault; inputs kept in $build/crashes"
        exit 1
    }
    grep -E 'stat::number_of_executed_runs' "$work/$name.log" || true
done
echo "fuzz smoke done: no fault in the 4 targets"
