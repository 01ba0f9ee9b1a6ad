#!/usr/bin/env bash
# Draws the 128 × 128 application icon: a dish aimed at a picture frame.
#   make-icon.sh OUTPUT.png
set -euo pipefail
/usr/bin/convert -size 128x128 xc:none \
    -fill '#1d3557' -draw 'roundrectangle 4,4 123,123 22,22' \
    -fill '#f1faee' -draw 'rectangle 52,30 112,86' \
    -fill '#457b9d' -draw 'rectangle 56,34 108,82' \
    -fill '#e9c46a' -draw 'circle 94,46 99,46' \
    -fill '#2a9d8f' -draw 'polygon 56,82 74,58 88,72 96,64 108,82' \
    -fill '#e63946' -draw 'arc 12,52 58,98 200,380' \
    -stroke '#f1faee' -strokewidth 4 -draw 'line 35,75 24,108' -draw 'line 35,75 48,58' \
    -fill none -stroke '#f1faee' -strokewidth 3 -draw 'arc 44,38 66,60 270,360' -draw 'arc 38,32 72,66 280,350' \
    "$1"
