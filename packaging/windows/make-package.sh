#!/usr/bin/env bash
# The Windows program as stations get it: the files in a folder, an
# installer made with NSIS and a zip of the same folder.
#   make-package.sh SOURCE_DIR BUILD_DIR VERSION
# Writes BUILD_DIR/vistamat-VERSION-win64-setup.exe and
# BUILD_DIR/vistamat-VERSION-win64.zip.
set -euo pipefail
source_dir=$(cd "$1" && pwd)
build_dir=$(cd "$2" && pwd)
version=$3

work=$build_dir/package
stage=$work/Vistamat
rm -rf "$work"
mkdir -p "$stage/licences"

# Without its debugging information, which stays in the build's copy.
x86_64-w64-mingw32-strip -o "$stage/vistamat.exe" "$build_dir/vistamat.exe"
cp "$build_dir/DejaVuSans.ttf" "$stage/"
# Notepad reads either line ending; older ones only CR LF.
sed 's/$/\r/' "$source_dir/README.md" > "$stage/README.txt"

# The program's licence, then each part it carries, with Debian's record
# of its authors and licence, followed by the full text of the licence
# that record only names, where the part's object code is under it. The
# static executable holds the libraries and the compiler's runtime; the
# fonts travel beside it or inside it.
cp "$source_dir/COPYING" "$stage/licences/Vistamat.txt"
shipped=(
    "OpenSSL:libssl3:Apache-2.0"
    "expat:libexpat1"
    "libjpeg-turbo:libturbojpeg0"
    "GLFW:libglfw3"
    "Dear-ImGui:libimgui-dev"
    "Asio:libasio-dev"
    "DejaVu-fonts:fonts-dejavu-core"
    "Noto-Color-Emoji:fonts-noto-color-emoji"
    "MinGW-w64-runtime:mingw-w64-x86-64-dev"
    "GCC-runtime:gcc-mingw-w64-base:GPL-3"
)
for entry in "${shipped[@]}"; do
    IFS=: read -r name package named_licence <<< "$entry"
    copyright=/usr/share/doc/$package/copyright
    if [ ! -f "$copyright" ]; then
        echo "make-package.sh: $copyright is missing: install $package" >&2
        exit 1
    fi
    {
        cat "$copyright"
        if [ -n "$named_licence" ]; then
            printf '\n\n%s\n\n' "----- $named_licence -----"
            cat "/usr/share/common-licenses/$named_licence"
        fi
    } | sed 's/$/\r/' > "$stage/licences/$name.txt"
done
cat > "$stage/licences/README.txt" <<'NOTICE'
Vistamat is free software; see Vistamat.txt. vistamat.exe carries, built
from Debian's source packages and linked statically: OpenSSL (Apache-2.0),
expat (MIT), libjpeg-turbo (IJG, BSD-3-Clause, Zlib; this software is based
in part on the work of the Independent JPEG Group), GLFW (Zlib), Dear ImGui
(MIT), Asio (BSL-1.0), the MinGW-w64 runtime (ZPL-2.1, MIT and others) and
the GCC runtime libraries (GPL-3 with the GCC Runtime Library Exception).
Its emoji are drawn from Noto Color Emoji (OFL-1.1); DejaVuSans.ttf is
DejaVu Sans (Bitstream Vera licence). Each file here is Debian's record of
one of them.
NOTICE
sed -i 's/$/\r/' "$stage/licences/README.txt"

# What the uninstaller removes: the files it installed, by name, and no
# folder that holds anything else.
{
    (cd "$stage" && find . -type f | sort) | sed -e 's|^\./||' -e 's|/|\\|g' |
        while read -r file; do printf 'Delete "$INSTDIR\\%s"\n' "$file"; done
    printf 'RMDir "$INSTDIR\\licences"\n'
} > "$work/uninstall-files.nsh"

setup=$build_dir/vistamat-$version-win64-setup.exe
makensis -V2 -INPUTCHARSET UTF8 \
    "-DVERSION=$version" "-DSTAGE=$stage" "-DOUTFILE=$setup" \
    "-DUNINSTALL_FILES=$work/uninstall-files.nsh" "-DICON=$build_dir/vistamat.ico" \
    "$source_dir/packaging/windows/vistamat.nsi"

zip=$build_dir/vistamat-$version-win64.zip
rm -f "$zip"
(cd "$work" && cmake -E tar cf "$zip" --format=zip Vistamat)
echo "$setup"
echo "$zip"
