#!/usr/bin/env bash
# Checks scripts/install-deps.sh against this machine's dpkg database, which
# make test has filled with every package list, some packages for two
# architectures: a package is seen as installed whichever other
# architectures also hold a copy, an Architecture: all package whatever
# architecture it is named with; every list is complete; and a run with
# nothing missing prints nothing and calls neither apt-get nor sudo.
# Usage: install_deps_test.sh SCRIPTS_FOLDER
set -euo pipefail
scripts=$1
install=$scripts/install-deps.sh
native=$(dpkg --print-architecture)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
    echo "FAIL: $*"
    failures=$((failures + 1))
}

# Real packages to name: one installed for the machine and for another
# architecture, and one of Architecture: all.
records=$(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Status}\n' | awk '$3 == "installed"' | sort)
read -r twice foreign < <(awk -v native="$native" '
    $2 == native { mine[$1] = 1 }
    $2 != native && $2 != "all" { other[$1] = $2 }
    END { for (p in mine) if (p in other) print p, other[p] }' <<<"$records" | sort | head -n 1) || true
if [ -z "${twice:-}" ]; then
    echo "no package is installed for $native and another architecture here:" \
        "run scripts/install-deps.sh scripts/debian-packages-arm64.txt first"
    exit 1
fi
everywhere=$(awk '$2 == "all" { print $1; exit }' <<<"$records")

# Each line of a list, and whether --check must name it as missing. dpkg
# itself is never installed for another architecture.
cases=(
    "$twice" present
    "$twice:$native" present
    "$twice:$foreign" present
    "$everywhere" present
    "$everywhere:$foreign" present
    "dpkg:$foreign" missing
    "vistamat-no-such-package" missing
)
expected=()
for ((i = 0; i < ${#cases[@]}; i += 2)); do
    printf '%s  # a comment\n' "${cases[i]}" >>"$work/cases.txt"
    [ "${cases[i + 1]}" = missing ] && expected+=("${cases[i]}")
done
status=0
said=$("$install" --check "$work/cases.txt") || status=$?
[ "$status" -eq 1 ] || fail "--check with missing packages exits $status, not 1"
[ "$said" = "$(printf '%s\n' "${expected[@]}")" ] ||
    fail "--check names as missing:"$'\n'"$said"$'\n'"instead of:"$'\n'"$(printf '%s\n' "${expected[@]}")"

# apt-get, apt and sudo stand-ins that note any call: with nothing missing,
# none may be called.
mkdir "$work/bin"
for tool in apt-get apt sudo; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\nexit 1\n' "$tool" "$work/calls" >"$work/bin/$tool"
    chmod +x "$work/bin/$tool"
done
lists=("$scripts"/debian-packages*.txt)
[ ${#lists[@]} -ge 4 ] || fail "only ${#lists[@]} package lists in $scripts"
for list in "${lists[@]}" ""; do
    name=${list:-"the default list"}
    said=$("$install" --check ${list:+"$list"} 2>&1) || fail "--check finds $name incomplete: $said"
    said=$(PATH="$work/bin:$PATH" "$install" ${list:+"$list"} 2>&1) || fail "installing from $name fails: $said"
    [ -z "$said" ] || fail "installing from $name, which is complete, prints: $said"
done
[ ! -s "$work/calls" ] || fail "with nothing missing, install-deps.sh called: $(cat "$work/calls")"

if [ "$failures" -ne 0 ]; then
    exit 1
fi
echo "install-deps ok: ${#lists[@]} lists complete; $twice ($native and $foreign) and $everywhere (all) seen installed"
