#!/usr/bin/env python3
"""Draws the application icon and writes it as a .ico file.

The file holds five 32-bit images (BGRA with alpha, plus the 1-bit mask that older readers
use), 16, 24, 32, 48 and 64 pixels square: a rounded tile with a blue-to-teal gradient and a
white ring. Each pixel is the average of 4x4 samples, so small sizes stay smooth. The output
is the same byte for byte on every run.

Usage: make_icon.py OUTPUT.ico
"""

import struct
import sys

SIZES = (16, 24, 32, 48, 64)
SAMPLES = 4  # per axis, per pixel

TOP = (0x1E, 0x5A, 0xC8)  # RGB at the tile's top edge
BOTTOM = (0x12, 0xA8, 0x9C)  # RGB at its bottom edge
RING = (0xFF, 0xFF, 0xFF)


def inside_tile(x: float, y: float) -> bool:
    """Rounded square over the unit square, corner radius 0.2."""
    radius = 0.2
    dx = max(radius - x, 0.0, x - (1.0 - radius))
    dy = max(radius - y, 0.0, y - (1.0 - radius))
    return dx * dx + dy * dy <= radius * radius


def inside_ring(x: float, y: float) -> bool:
    distance_squared = (x - 0.5) ** 2 + (y - 0.5) ** 2
    return 0.22**2 <= distance_squared <= 0.34**2


def pixel(size: int, column: int, row: int) -> tuple[int, int, int, int]:
    """Straight (not premultiplied) RGBA of one pixel, row 0 at the top."""
    tile = ring = 0
    for sy in range(SAMPLES):
        for sx in range(SAMPLES):
            x = (column + (sx + 0.5) / SAMPLES) / size
            y = (row + (sy + 0.5) / SAMPLES) / size
            if inside_tile(x, y):
                tile += 1
                ring += inside_ring(x, y)
    if tile == 0:
        return (0, 0, 0, 0)
    t = (row + 0.5) / size
    background = [round(a + (b - a) * t) for a, b in zip(TOP, BOTTOM)]
    share = ring / tile
    rgb = [round(bg + (fg - bg) * share) for bg, fg in zip(background, RING)]
    alpha = round(255 * tile / (SAMPLES * SAMPLES))
    return (rgb[0], rgb[1], rgb[2], alpha)


def icon_image(size: int) -> bytes:
    """One icon image in the bitmap form: header, bottom-up BGRA rows, then the mask."""
    rows = [[pixel(size, column, row) for column in range(size)] for row in range(size)]
    colour = bytearray()
    for row in reversed(rows):
        for r, g, b, a in row:
            colour += bytes((b, g, r, a))
    mask_stride = (size + 31) // 32 * 4
    mask = bytearray()
    for row in reversed(rows):
        line = bytearray(mask_stride)
        for column, (_, _, _, a) in enumerate(row):
            if a == 0:  # mask bit set: transparent for readers that ignore alpha
                line[column // 8] |= 0x80 >> (column % 8)
        mask += line
    # BITMAPINFOHEADER; the height counts colour rows and mask rows together.
    header = struct.pack("<IiiHHIIiiII", 40, size, 2 * size, 1, 32, 0,
                         len(colour) + len(mask), 0, 0, 0, 0)
    return header + bytes(colour) + bytes(mask)


def icon_file(sizes=SIZES) -> bytes:
    images = [icon_image(size) for size in sizes]
    directory = struct.pack("<HHH", 0, 1, len(images))
    offset = len(directory) + 16 * len(images)
    entries = bytearray()
    for size, image in zip(sizes, images):
        entries += struct.pack("<BBBBHHII", size, size, 0, 0, 1, 32, len(image), offset)
        offset += len(image)
    return directory + bytes(entries) + b"".join(images)


def main(argv: list[str]) -> int:
    if len(argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    with open(argv[1], "wb") as out:
        out.write(icon_file())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
