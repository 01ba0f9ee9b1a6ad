#!/usr/bin/python3
"""Draws the window's emoji for the Windows program, which has no colour
emoji font it can read: Segoe UI Emoji has outlines in layers and no
bitmaps, and the program carries no FreeType. The squares are cut here, at
build time, from Noto Color Emoji exactly as the Linux program cuts them at
run time, and go into the executable's resources.

    render-emoji.py SYSTEM_FONTS_HPP NOTO_COLOR_EMOJI_TTF OUTPUT

The emoji are read from the kEmoji list of SYSTEM_FONTS_HPP, so that the
list is kept in one place. OUTPUT holds "VMEMOJI1", then for each emoji in
the list's order: its code point and the square's side (32-bit little-
endian), then side × side premultiplied BGRA pixels, rows top first.
"""

import re
import struct
import sys

import freetype

# FreeType's FT_PIXEL_MODE_BGRA, which python3-freetype does not name.
PIXEL_MODE_BGRA = 7


def emoji_list(header_path):
    with open(header_path, encoding="utf-8") as header:
        text = header.read()
    found = re.search(r"kEmoji\s*\{(.*?)\}", text, re.S)
    if not found:
        sys.exit(f"{header_path}: no kEmoji list")
    points = [int(h, 16) for h in re.findall(r"U'\\[uU]([0-9A-Fa-f]+)'", found.group(1))]
    if not points:
        sys.exit(f"{header_path}: kEmoji is empty")
    return points


def square(face, code_point):
    """The centred square of the colour strike's bitmap, as raw BGRA rows."""
    if face.get_char_index(code_point) == 0:
        sys.exit(f"U+{code_point:04X} is not in the emoji font")
    face.load_char(code_point, freetype.FT_LOAD_COLOR)
    bitmap = face.glyph.bitmap
    if bitmap.pixel_mode != PIXEL_MODE_BGRA or bitmap.width == 0 or bitmap.rows == 0:
        sys.exit(f"U+{code_point:04X} has no colour bitmap")
    width, rows, pitch = bitmap.width, bitmap.rows, bitmap.pitch
    side = min(width, rows)
    left = (width - side) // 2
    top = (rows - side) // 2
    buffer = bytes(bitmap.buffer)
    out = bytearray()
    for y in range(side):
        # A negative pitch stores the bottom row first.
        row = top + y if pitch >= 0 else rows - 1 - (top + y)
        start = row * abs(pitch) + left * 4
        out += buffer[start:start + side * 4]
    return side, bytes(out)


def main():
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    header_path, font_path, output_path = sys.argv[1:]
    face = freetype.Face(font_path)
    if face.num_fixed_sizes < 1:
        sys.exit(f"{font_path}: no bitmap strike")
    largest = max(range(face.num_fixed_sizes), key=lambda i: face.available_sizes[i].height)
    face.select_size(largest)
    data = bytearray(b"VMEMOJI1")
    for code_point in emoji_list(header_path):
        side, pixels = square(face, code_point)
        data += struct.pack("<II", code_point, side) + pixels
    with open(output_path, "wb") as output:
        output.write(data)


if __name__ == "__main__":
    main()
