#!/usr/bin/env bash
# Unpacks Debian's vsftpd into DEST without installing it, so the FTPS tests
# can run a real, well-known server from the build folder and nothing is left
# listening or configured on the machine. Its shared libraries come from
# ordinary packages listed in debian-packages-test.txt.
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 DEST" >&2
    exit 2
fi
dest=$(realpath -m "$1")

if [ -x "$dest/usr/sbin/vsftpd" ]; then
    exit 0
fi

as_root=()
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
    as_root=(sudo)
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

# As root, apt would hand the download to its _apt user, who cannot write to
# this private folder, and warn; downloading as root is what it falls back to.
download=(apt-get download -q)
[ "$(id -u)" -eq 0 ] && download+=(-o APT::Sandbox::User=root)

# Downloading needs no privileges; only refreshing the package lists does.
if ! "${download[@]}" vsftpd; then
    "${as_root[@]}" apt-get update -q
    "${download[@]}" vsftpd
fi

debs=("$work"/vsftpd_*.deb)
rm -rf "$dest.partial"
mkdir -p "$dest.partial"
dpkg-deb -x "${debs[0]}" "$dest.partial"
# Moved into place only when complete, so an interrupted run is retried.
rm -rf "$dest"
mv "$dest.partial" "$dest"
