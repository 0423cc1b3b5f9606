#!/usr/bin/env python3
"""Draws the application icon and the brand mark (app/resources/icons/): a teal-to-blue squircle
with a white ring and tail, the icon with the standard transparent margin of 25/256 on each side;
and the picture of a desktop computer (a monitor on its stand) that stands for a host's whole
desktop.
Pure Python (zlib); run again after changing the drawing:
    python3 tools/artwork/make_icons.py app/resources/icons
"""
import math
import struct
import sys
import zlib


def png(path, size, pixel):
    rows = bytearray()
    for y in range(size):
        rows.append(0)
        for x in range(size):
            rows.extend(pixel(x, y))
    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n")
        f.write(chunk(b"IHDR", struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)))
        f.write(chunk(b"IDAT", zlib.compress(bytes(rows), 9)))
        f.write(chunk(b"IEND", b""))


def mark(size, margin):
    """The pixel function of the mark on a canvas of `size`, the shape inset by `margin` pixels."""
    half = (size - 2 * margin) / 2.0
    centre = size / 2.0
    samples = [(i + 0.5) / 4.0 for i in range(4)]

    def inside_squircle(px, py):
        u = abs(px - centre) / half
        v = abs(py - centre) / half
        return u ** 5 + v ** 5 <= 1.0

    def inside_ring(px, py):
        d = math.hypot(px - centre, py - centre) / half
        if 0.42 <= d <= 0.62:
            return True
        # The tail: a slanted bar from the ring's lower right outwards.
        tx = (px - centre) / half
        ty = (py - centre) / half
        along = (tx + ty) / math.sqrt(2)
        across = abs(tx - ty) / math.sqrt(2)
        return 0.45 <= along <= 0.85 and across <= 0.09

    def pixel(x, y):
        cover = 0
        white = 0
        for sx in samples:
            for sy in samples:
                px, py = x + sx, y + sy
                if inside_squircle(px, py):
                    cover += 1
                    if inside_ring(px, py):
                        white += 1
        if cover == 0:
            return (0, 0, 0, 0)
        t = y / size
        base = (int(24 + 20 * t), int(190 - 90 * t), int(200 + 40 * t))
        w = white / cover
        r, g, b = (int(c * (1 - w) + 255 * w) for c in base)
        return (r, g, b, int(255 * cover / 16))

    return pixel


def desktop(size):
    """The pixel function of a monitor on a stand, drawn on a transparent canvas of `size`."""
    u = size / 256.0

    def inside_rounded(px, py, left, top, right, bottom, radius):
        if not (left <= px <= right and top <= py <= bottom):
            return False
        cx = min(max(px, left + radius), right - radius)
        cy = min(max(py, top + radius), bottom - radius)
        return (px - cx) ** 2 + (py - cy) ** 2 <= radius ** 2

    def pixel(x, y):
        px, py = x + 0.5, y + 0.5
        if inside_rounded(px, py, 40 * u, 56 * u, 216 * u, 176 * u, 12 * u):
            if inside_rounded(px, py, 52 * u, 68 * u, 204 * u, 164 * u, 4 * u):
                t = (py - 68 * u) / (96 * u)
                return (int(30 + 40 * t), int(110 + 60 * t), int(200 + 30 * t), 255)
            return (72, 76, 84, 255)
        if 116 * u <= px <= 140 * u and 176 * u <= py <= 200 * u:
            return (120, 124, 132, 255)
        if inside_rounded(px, py, 84 * u, 198 * u, 172 * u, 210 * u, 5 * u):
            return (96, 100, 108, 255)
        return (0, 0, 0, 0)

    return pixel


def main():
    out = sys.argv[1] if len(sys.argv) > 1 else "app/resources/icons"
    png(f"{out}/AppIcon.png", 512, mark(512, 50))
    png(f"{out}/BrandMark.png", 256, mark(256, 0))
    png(f"{out}/DesktopComputer.png", 256, desktop(256))


if __name__ == "__main__":
    main()
