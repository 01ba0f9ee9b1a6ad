#!/usr/bin/env bash
# Seconds from a fresh clone to the demo's first published picture, as a
# newcomer meets it: `git clone`, then `make demo` with nothing to install,
# until image1.jpg is on the demo's FTP server. The window opens on a private
# Xvfb display. Measured, never asserted: the figure depends on the machine.
#   demo_first_picture.sh [REPOSITORY]   (default: this checkout's HEAD)
set -euo pipefail
top=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
repository=${1:-$top}
work=$(mktemp -d)
display=:$((90 + RANDOM % 100))
xvfb=""
cleanup() {
    pkill -f "$work/clone/build/vistamat" 2>/dev/null || true
    [ -n "$xvfb" ] && kill "$xvfb" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

Xvfb "$display" -screen 0 1280x900x24 >/dev/null 2>&1 &
xvfb=$!
start=$(date +%s.%N)
git clone -q "$repository" "$work/clone"
(cd "$work/clone" && DISPLAY=$display make demo >"$work/demo.log" 2>&1) &
picture="$work/clone/build/demo/server/image1.jpg"
deadline=$(( $(date +%s) + 1800 ))
until [ -s "$picture" ]; do
    if [ "$(date +%s)" -gt "$deadline" ]; then
        echo "no picture after 30 minutes; the end of make demo's output:" >&2
        tail -n 20 "$work/demo.log" >&2
        exit 1
    fi
    sleep 1
done
end=$(date +%s.%N)
awk -v s="$start" -v e="$end" -v n="$(nproc)" 'BEGIN { printf "clone to first picture: %.0f s on %d cores\n", e - s, n }'
