#!/usr/bin/env python3
"""Draws the programs' icon, a white name badge on a teal tile, and writes it as a Windows .ico.

The icon is drawn here rather than kept as art: a few shapes, each pixel sampled 4 x 4 times so the
edges are smooth at every size. The small sizes are 32-bit bitmaps (with the 1-bit mask older
Windows versions read); 256 x 256 is a PNG, as Windows Vista and later read it.

    make_icon.py <out.ico>
"""

import struct
import sys
import zlib

SIZES_BMP = (16, 24, 32, 48)
SIZE_PNG = 256
SAMPLES = 4

TEAL = (14, 116, 144)
TEAL_DARK = (21, 94, 117)
WHITE = (255, 255, 255)


def rounded_rect(x0, y0, x1, y1, r):
    def inside(x, y):
        if x < x0 or x > x1 or y < y0 or y > y1:
            return False
        cx = min(max(x, x0 + r), x1 - r)
        cy = min(max(y, y0 + r), y1 - r)
        return (x - cx) ** 2 + (y - cy) ** 2 <= r * r

    return inside


def circle(cx, cy, r):
    return lambda x, y: (x - cx) ** 2 + (y - cy) ** 2 <= r * r


# The drawing on a unit square, back to front: (shape, colour). The tile's colour darkens downwards.
LAYERS = [
    (rounded_rect(0.02, 0.02, 0.98, 0.98, 0.2), None),
    (rounded_rect(0.22, 0.18, 0.78, 0.86, 0.08), WHITE),
    (rounded_rect(0.42, 0.24, 0.58, 0.30, 0.03), TEAL_DARK),
    (circle(0.5, 0.47, 0.11), TEAL),
    (rounded_rect(0.32, 0.64, 0.68, 0.72, 0.04), TEAL),
]


def tile_colour(y):
    return tuple(round(a + (b - a) * y) for a, b in zip(TEAL, TEAL_DARK))


def pixel(px, py, size):
    """Premultiplied (r, g, b, a) in 0..1 of one pixel."""
    r = g = b = a = 0.0
    for shape, colour in LAYERS:
        hits = 0
        for sy in range(SAMPLES):
            for sx in range(SAMPLES):
                if shape((px + (sx + 0.5) / SAMPLES) / size, (py + (sy + 0.5) / SAMPLES) / size):
                    hits += 1
        cover = hits / (SAMPLES * SAMPLES)
        if cover == 0:
            continue
        c = colour if colour is not None else tile_colour(py / size)
        r = c[0] / 255 * cover + r * (1 - cover)
        g = c[1] / 255 * cover + g * (1 - cover)
        b = c[2] / 255 * cover + b * (1 - cover)
        a = cover + a * (1 - cover)
    return r, g, b, a


def rgba_rows(size):
    """Rows top to bottom of straight (not premultiplied) 8-bit RGBA pixels."""
    rows = []
    for py in range(size):
        row = []
        for px in range(size):
            r, g, b, a = pixel(px, py, size)
            if a == 0:
                row.append((0, 0, 0, 0))
            else:
                row.append(tuple(min(255, round(v / a * 255)) for v in (r, g, b)) + (round(a * 255),))
        rows.append(row)
    return rows


def bmp_image(size):
    rows = rgba_rows(size)
    header = struct.pack("<IiiHHIIiiII", 40, size, size * 2, 1, 32, 0, 0, 0, 0, 0, 0)
    colour = b"".join(bytes((p[2], p[1], p[0], p[3])) for row in reversed(rows) for p in row)
    mask_stride = (size + 31) // 32 * 4
    mask = b""
    for row in reversed(rows):
        bits = bytearray(mask_stride)
        for x, p in enumerate(row):
            if p[3] == 0:
                bits[x // 8] |= 0x80 >> (x % 8)
        mask += bytes(bits)
    return header + colour + mask


def png_image(size):
    rows = rgba_rows(size)
    raw = b"".join(b"\0" + b"".join(bytes(p) for p in row) for row in rows)

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    images = [(s, bmp_image(s)) for s in SIZES_BMP] + [(SIZE_PNG, png_image(SIZE_PNG))]
    out = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    for size, data in images:
        out += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
    out += b"".join(data for _, data in images)
    with open(sys.argv[1], "wb") as f:
        f.write(out)


if __name__ == "__main__":
    main()
