#!/usr/bin/env python3
"""Draws the DuskHollow emblem, a 512x512 RGBA PNG: a crimson disc with a crescent moon and a
star over a hollow between two hills. Run once; the result is committed as
app/resources/logo.png.

    app/tools/make_logo.py app/resources/logo.png
"""
import math
import struct
import sys
import zlib

SIZE = 512
C = SIZE / 2


def clamp01(v):
    return 0.0 if v < 0 else 1.0 if v > 1 else v


def disc(x, y, cx, cy, r):
    """Coverage of a disc, antialiased over one pixel from its signed distance."""
    return clamp01(r - math.hypot(x - cx, y - cy) + 0.5)


def hills(x, y):
    """Coverage of the ground: two hills with a hollow between them."""
    u = (x - C) / SIZE
    ground = 372 - 70 * math.exp(-((u + 0.22) / 0.16) ** 2) - 52 * math.exp(-((u - 0.24) / 0.14) ** 2)
    return clamp01(y - ground + 0.5)


def star(x, y, cx, cy, r):
    """A four-pointed star: |dx|^0.5 + |dy|^0.5 <= r^0.5, antialiased roughly."""
    dx, dy = abs(x - cx), abs(y - cy)
    v = math.sqrt(dx) + math.sqrt(dy) - math.sqrt(r)
    return clamp01(0.5 - v * 2.0)


def over(dst, src, a):
    """Composites colour `src` with coverage `a` over the premultiplied pixel `dst`."""
    r, g, b, al = dst
    return (src[0] * a + r * (1 - a), src[1] * a + g * (1 - a), src[2] * a + b * (1 - a),
            a + al * (1 - a))


CRIMSON = (0xD8, 0x3A, 0x48)
DEEP = (0x7A, 0x16, 0x24)
INK = (0xFF, 0xFF, 0xFF)
GLOW = (0xF2, 0x8A, 0x7E)


def pixel(px, py):
    x, y = px + 0.5, py + 0.5
    badge = disc(x, y, C, C, 236)
    if badge == 0:
        return (0, 0, 0, 0)
    p = (0.0, 0.0, 0.0, 0.0)
    p = over(p, DEEP, disc(x, y, C, C, 236))
    p = over(p, CRIMSON, disc(x, y, C, C, 214))
    p = over(p, GLOW, disc(x, y, 300, 214, 92) * 0.35 * disc(x, y, C, C, 214))
    moon = clamp01(disc(x, y, 300, 200, 78) - disc(x, y, 336, 172, 70))
    p = over(p, INK, moon)
    p = over(p, INK, star(x, y, 178, 150, 26))
    p = over(p, INK, star(x, y, 392, 300, 12))
    p = over(p, DEEP, hills(x, y) * disc(x, y, C, C, 214))
    # Back from premultiplied; the badge's own edge gives the alpha.
    a = p[3] * badge
    if p[3] == 0:
        return (0, 0, 0, 0)
    return tuple(int(round(clamp01(c / p[3] / 255) * 255)) for c in p[:3]) + (int(round(a * 255)),)


def png(width, height, rows):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    raw = b"".join(b"\x00" + bytes(row) for row in rows)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0))
            + chunk(b"IDAT", zlib.compress(raw, 9)) + chunk(b"IEND", b""))


def main():
    rows = []
    for py in range(SIZE):
        row = []
        for px in range(SIZE):
            row.extend(pixel(px, py))
        rows.append(row)
    with open(sys.argv[1], "wb") as f:
        f.write(png(SIZE, SIZE, rows))


if __name__ == "__main__":
    main()
