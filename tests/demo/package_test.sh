#!/usr/bin/env bash
# Builds the Debian package and checks it carries the program, its desktop
# entry, its icon, its man page and its documents (compressed, as Debian
# wants them), that it is made for ARCH and its program runs (through
# EMULATOR, for another architecture's) and is hardened, that every file in
# it bears one date, and that lintian, pedantic, and desktop-file-validate
# find nothing wrong with it.
# Usage: package_test.sh BUILD VERSION [ARCH [EMULATOR]]
set -euo pipefail
build=$1
version=$2
arch=${3:-$(dpkg --print-architecture)}
emulator=${4:-}
cd "$build"
for tool in lintian desktop-file-validate readelf; do
    command -v "$tool" >/dev/null ||
        { echo "$tool is missing: run scripts/install-deps.sh scripts/debian-packages-test.txt"; exit 1; }
done
packed=$(cpack -G DEB 2>&1) || { echo "$packed"; exit 1; }
deb=vistamat_${version}_$arch.deb
[ -f "$deb" ] || { echo "cpack made no $deb:"; echo "$packed"; exit 1; }
contents=$(dpkg -c "$deb")
for path in ./usr/bin/vistamat ./usr/share/applications/vistamat.desktop \
            ./usr/share/icons/hicolor/128x128/apps/vistamat.png \
            ./usr/share/man/man1/vistamat.1.gz \
            ./usr/share/doc/vistamat/copyright ./usr/share/doc/vistamat/changelog.gz \
            ./usr/share/doc/vistamat/README.md.gz; do
    grep -q " $path\$" <<<"$contents" || { echo "missing from $deb: $path"; exit 1; }
done
! grep -q ' ./usr/share/doc/vistamat/README.md$' <<<"$contents" || { echo "$deb ships README.md uncompressed"; exit 1; }
# The files are dated from the last commit, not from when they were built.
dates=$(awk '{ print $4, $5 }' <<<"$contents" | sort -u)
[ "$(wc -l <<<"$dates")" -eq 1 ] || { echo "the files in $deb bear several dates:"; echo "$dates"; exit 1; }
dpkg-deb -f "$deb" Version | grep -qx "$version" || { echo "wrong version"; exit 1; }
dpkg-deb -f "$deb" Architecture | grep -qx "$arch" || { echo "$deb is not for $arch"; exit 1; }
# The libraries come from what the binary links, looked up for its own
# architecture: a cross build that found the machine's would miss them.
for library in libglfw3 libssl3 libturbojpeg0 libexpat1; do
    dpkg-deb -f "$deb" Depends | grep -q "$library" || { echo "$deb does not depend on $library"; exit 1; }
done
dpkg-deb -f "$deb" Depends | grep -q 'fonts-noto-color-emoji' || { echo "missing font dependency"; exit 1; }

# Errors, warnings, pedantic and experimental tags fail the package, and so
# does any hardening tag, informational ones included; other informational
# notes are left to whoever reads the report. What is no fault of the
# package is overridden in packaging/lintian-overrides.
report=$(lintian -EvIL +pedantic "$deb" 2>&1 || true)
if grep -Eq '^[EWPX]: |^I: .*hardening' <<<"$report"; then
    echo "lintian finds fault with $deb:"
    echo "$report"
    exit 1
fi

unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg-deb -x "$deb" "$unpacked"
desktop-file-validate "$unpacked/usr/share/applications/vistamat.desktop" ||
    { echo "the desktop entry in $deb is not valid"; exit 1; }
# Debian's hardening: relocations read-only and bound at start, a
# position-independent program.
dynamic=$(readelf -d "$unpacked/usr/bin/vistamat")
grep -Eq '\(BIND_NOW\)|\(FLAGS\) +BIND_NOW' <<<"$dynamic" || { echo "the packaged program lacks BIND_NOW:"; echo "$dynamic"; exit 1; }
grep -Eq '\(FLAGS_1\) +Flags: NOW PIE' <<<"$dynamic" ||
    { echo "the packaged program is not NOW and PIE:"; echo "$dynamic"; exit 1; }
grep -q GNU_RELRO <<<"$(readelf -lW "$unpacked/usr/bin/vistamat")" || { echo "the packaged program lacks RELRO"; exit 1; }
[ "$(zcat "$unpacked/usr/share/doc/vistamat/README.md.gz" | head -n 1)" = "# Vistamat" ] ||
    { echo "README.md.gz in $deb is not the README"; exit 1; }
says=$(${emulator:+"$emulator"} "$unpacked/usr/bin/vistamat" --version) ||
    { echo "the packaged program does not run: $says"; exit 1; }
[ "$says" = "vistamat $version" ] || { echo "the packaged program says: $says"; exit 1; }
echo "package ok: $deb"
