#!/usr/bin/env bash
# Drops a new picture into FOLDER every few seconds, made up like an SSTV
# reception: colour bars, a call sign and the time. Each picture is written
# beside the folder first and then moved in, as a decoder finishing a file.
#   pictures.sh FOLDER [SECONDS]
set -euo pipefail
folder=$1
every=${2:-6}
convert=/usr/bin/convert
font=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
[ -f "$font" ] || font=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
work=$(mktemp -d "${folder%/}.XXXXXX")
trap 'rm -rf "$work"' EXIT

n=0
while :; do
    n=$((n + 1))
    stamp=$(date +%H:%M:%S)
    picture="$work/sstv_$(date +%Y%m%d_%H%M%S)_$n.jpg"
    "$convert" -size 320x256 \
        \( xc:'#c0c0c0' xc:'#c0c000' xc:'#00c0c0' xc:'#00c000' xc:'#c000c0' xc:'#c00000' xc:'#0000c0' \
           -resize 46x190! +append \) \
        \( -size 322x66 xc:'#101018' \) -append -resize 320x256! \
        -font "$font" -fill white -stroke black -strokewidth 1 \
        -pointsize 30 -annotate +14+42 'F4VST' \
        -pointsize 22 -annotate +14+236 "Robot36  $stamp  #$n" \
        -quality 90 "$picture"
    mv "$picture" "$folder/"
    sleep "$every"
done
