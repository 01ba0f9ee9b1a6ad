#!/usr/bin/env bash
# Builds the Debian package and checks it carries the program, its desktop
# entry and its icon.
set -euo pipefail
build=$1
cd "$build"
cpack -G DEB >/dev/null
deb=$(ls -t vistamat_*_*.deb | head -n 1)
contents=$(dpkg -c "$deb")
for path in ./usr/bin/vistamat ./usr/share/applications/vistamat.desktop \
            ./usr/share/icons/hicolor/128x128/apps/vistamat.png; do
    grep -q " $path\$" <<<"$contents" || { echo "missing from $deb: $path"; exit 1; }
done
dpkg-deb -f "$deb" Version | grep -qx '0.1.18' || { echo "wrong version"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q 'fonts-noto-color-emoji' || { echo "missing font dependency"; exit 1; }
echo "package ok: $deb"
