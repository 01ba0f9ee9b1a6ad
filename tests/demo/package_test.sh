#!/usr/bin/env bash
# Builds the Debian package and checks it carries the program, its desktop
# entry, its icon, its man page and its documents, and that lintian and
# desktop-file-validate find nothing wrong with it.
set -euo pipefail
build=$1
cd "$build"
for tool in lintian desktop-file-validate; do
    command -v "$tool" >/dev/null || { echo "$tool is missing: run scripts/install-deps.sh"; exit 1; }
done
packed=$(cpack -G DEB 2>&1) || { echo "$packed"; exit 1; }
deb=$(ls -t vistamat_*_*.deb | head -n 1)
contents=$(dpkg -c "$deb")
for path in ./usr/bin/vistamat ./usr/share/applications/vistamat.desktop \
            ./usr/share/icons/hicolor/128x128/apps/vistamat.png \
            ./usr/share/man/man1/vistamat.1.gz \
            ./usr/share/doc/vistamat/copyright ./usr/share/doc/vistamat/changelog.gz \
            ./usr/share/doc/vistamat/README.md; do
    grep -q " $path\$" <<<"$contents" || { echo "missing from $deb: $path"; exit 1; }
done
dpkg-deb -f "$deb" Version | grep -qx '0.1.18' || { echo "wrong version"; exit 1; }
dpkg-deb -f "$deb" Depends | grep -q 'fonts-noto-color-emoji' || { echo "missing font dependency"; exit 1; }

# Informational and pedantic notes are left to whoever reads lintian's full
# report; errors and warnings fail the package.
report=$(lintian --info "$deb" 2>&1 || true)
if grep -q '^[EW]: ' <<<"$report"; then
    echo "lintian finds errors or warnings in $deb:"
    echo "$report"
    exit 1
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/vistamat.desktop" ||
    { echo "the desktop entry in $deb is not valid"; exit 1; }
echo "package ok: $deb"
