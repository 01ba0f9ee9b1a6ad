#!/usr/bin/env bash
# Installs the Debian packages of the lists given as arguments that are not
# installed yet; without a list, those of debian-packages.txt, which build
# and run the program, its package and the demo. Safe to run again: with
# nothing missing it prints nothing and calls neither apt-get nor sudo, so it
# needs no network and no privileges.
# A package named "name:arch" comes from another architecture through
# multiarch; that architecture is added to dpkg when it is missing.
#   install-deps.sh [--check] [LIST...]
# With --check nothing is installed: the missing packages are printed, one a
# line, and the exit status is 1 when there are any.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
check=false
if [ "${1:-}" = --check ]; then
    check=true
    shift
fi
lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=("$here/debian-packages.txt")

wanted=()
for list in "${lists[@]}"; do
    while IFS= read -r line; do
        pkg=${line%%#*}
        pkg=${pkg//[[:space:]]/}
        [ -n "$pkg" ] && wanted+=("$pkg")
    done <"$list"
done
[ ${#wanted[@]} -gt 0 ] || exit 0

# dpkg keeps one record per architecture a package is known in. Asked for a
# bare name it answers for all of them at once, so a library installed for
# amd64 and arm64 reads "installedinstalled"; asked for name:amd64 it finds
# nothing when the package is Architecture: all. So every record of every
# name is listed, and a package is there when its record for the wanted
# architecture (the machine's own unless named), or its "all" record, says
# installed.
native=$(dpkg --print-architecture)
declare -A installed=()
while read -r name arch status; do
    [ "$status" = installed ] && installed["$name:$arch"]=1
done < <(dpkg-query -W -f='${Package} ${Architecture} ${db:Status-Status}\n' "${wanted[@]%%:*}" 2>/dev/null || true)

missing=()
for pkg in "${wanted[@]}"; do
    name=${pkg%%:*}
    arch=$native
    [ "$name" = "$pkg" ] || arch=${pkg#*:}
    [ -n "${installed[$name:$arch]:-}${installed[$name:all]:-}" ] || missing+=("$pkg")
done
mapfile -t missing < <(printf '%s\n' "${missing[@]}" | awk 'NF && !seen[$0]++')

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi
if $check; then
    printf '%s\n' "${missing[@]}"
    exit 1
fi

echo "Installing missing Debian packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then
    as_root=()
elif command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
else
    echo "error: packages are missing and neither root nor sudo is available: ${missing[*]}" >&2
    exit 1
fi

foreign=()
for pkg in "${missing[@]}"; do
    case "$pkg" in
    *:*)
        arch=${pkg#*:}
        if ! dpkg --print-foreign-architectures | grep -qx "$arch" &&
            [ "$arch" != "$native" ]; then
            foreign+=("$arch")
        fi
        ;;
    esac
done
for arch in $(printf '%s\n' "${foreign[@]}" | sort -u); do
    echo "Adding the $arch architecture to dpkg"
    "${as_root[@]}" dpkg --add-architecture "$arch"
done

# Another install running on the machine (a second make in another clone)
# holds apt's locks for a while; waiting for it beats failing.
wait_for_locks=(-o DPkg::Lock::Timeout=600)
"${as_root[@]}" apt-get "${wait_for_locks[@]}" update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get "${wait_for_locks[@]}" install -y -q --no-install-recommends "${missing[@]}"
