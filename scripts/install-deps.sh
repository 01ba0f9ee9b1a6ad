#!/usr/bin/env bash
# Installs the Debian packages listed in debian-packages.txt (or in the list
# given as argument) that are not installed yet. Safe to run again: with
# nothing missing it does nothing and needs no network and no privileges.
# A package named "name:arch" comes from another architecture through
# multiarch; that architecture is added to dpkg when it is missing.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
list="${1:-$here/debian-packages.txt}"

wanted=()
while IFS= read -r line; do
    pkg=${line%%#*}
    pkg=${pkg//[[:space:]]/}
    [ -n "$pkg" ] && wanted+=("$pkg")
done <"$list"

missing=()
for pkg in "${wanted[@]}"; do
    status=$(dpkg-query -W -f='${db:Status-Status}' "$pkg" 2>/dev/null || true)
    [ "$status" = installed ] || missing+=("$pkg")
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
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
            [ "$arch" != "$(dpkg --print-architecture)" ]; then
            foreign+=("$arch")
        fi
        ;;
    esac
done
for arch in $(printf '%s\n' "${foreign[@]}" | sort -u); do
    echo "Adding the $arch architecture to dpkg"
    "${as_root[@]}" dpkg --add-architecture "$arch"
done

export DEBIAN_FRONTEND=noninteractive
"${as_root[@]}" apt-get update -q
"${as_root[@]}" env DEBIAN_FRONTEND=noninteractive \
    apt-get install -y -q --no-install-recommends "${missing[@]}"
