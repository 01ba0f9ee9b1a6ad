#!/usr/bin/env bash
# Runs a Windows test program under wine: the emulator of the win64 cross
# build (CMAKE_CROSSCOMPILING_EMULATOR), for the tests and for their
# discovery alike.
#
#   wine-run.sh PROGRAM.exe [ARGUMENTS…]
#
# Beside the program runs the fixture host (fixture_host.py), which starts
# the Linux servers and commands the tests need; the program finds it
# through VISTAMAT_FIXTURE_HOST. The wine prefix is VISTAMAT_WINEPREFIX when
# set, else wine's usual one; it is made on first use. Exits with the
# program's status.
set -u

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

export WINEDEBUG=-all
if [ -n "${VISTAMAT_WINEPREFIX:-}" ]; then
    export WINEPREFIX=$VISTAMAT_WINEPREFIX
fi
prefix=${WINEPREFIX:-$HOME/.wine}
# Idle for this long, the wine server goes; while tests keep coming it
# stays, and each test process starts in a fraction of a second.
server_persistence=120

# ctest runs test programs side by side: one of them makes the prefix, the
# others wait for it. Nothing started here may inherit the lock (fd 9), or
# it would be held for as long as the wine server lives.
mkdir -p "$(dirname "$prefix")"
{
    flock 9
    if [ ! -e "$prefix/.vistamat-ready" ]; then
        mkdir -p "$prefix"
        wineserver -p"$server_persistence" 9>&- </dev/null >/dev/null 2>&1
        # Without Mono and Gecko, which would ask to be downloaded.
        if ! WINEDLLOVERRIDES="mscoree,mshtml=" wineboot -i 9>&- </dev/null >/dev/null 2>&1; then
            echo "wine-run.sh: cannot make the wine prefix $prefix" >&2
            exit 1
        fi
        touch "$prefix/.vistamat-ready"
    fi
    # Its output must not hold the test's pipes open: ctest would wait for
    # them. Fails quietly when the server already runs.
    wineserver -p"$server_persistence" 9>&- </dev/null >/dev/null 2>&1
} 9>"$prefix.lock"

host_pid=
output=
errors=
stop_host() {
    # What the program said so far, also when ctest stops it at its limit.
    if [ -n "$output" ]; then
        cat "$output"
        cat "$errors" >&2
        rm -f "$output" "$errors"
    fi
    if [ -n "$host_pid" ]; then
        kill -TERM "$host_pid" 2>/dev/null
        # The host returns once the servers it started are gone.
        wait "$host_pid" 2>/dev/null
    fi
}
trap stop_host EXIT
trap 'exit 143' TERM
trap 'exit 130' INT

exec {host_out}< <(exec /usr/bin/python3 "$here/fixture_host.py" </dev/null)
host_pid=$!
port=
read -r -t 30 port <&"$host_out"
exec {host_out}<&-
if [[ "$port" =~ ^[0-9]+$ ]]; then
    export VISTAMAT_FIXTURE_HOST=127.0.0.1:$port
else
    # Tests that start no server can still run.
    echo "wine-run.sh: the fixture host did not start" >&2
fi

# The test's output goes through files, not straight to the caller's pipes:
# the first wine process after an idle spell also starts wine's own
# services, which would inherit those pipes and hold them open for as long
# as the wine server lives, and ctest waits for its pipes to close.
output=$(mktemp)
errors=$(mktemp)
wine "$@" </dev/null >"$output" 2>"$errors"
status=$?
# A multi-threaded program that dies of a fault under wine may still exit
# with 0: what wine says of it decides.
if [ "$status" -eq 0 ] && grep -q '^wine: Unhandled' "$errors"; then
    echo "wine-run.sh: the program crashed" >&2
    status=70
fi
exit "$status"
