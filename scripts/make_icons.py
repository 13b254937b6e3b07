#!/usr/bin/env python3
"""Draws the agent's icon (a teal rounded square with a white open eye: the agent is
visible, not hidden) at the nine icon-group sizes and writes the PNGs and the .ico.

Run by hand when the artwork changes; the outputs in resources/ are committed."""
import math
import struct
import sys
import zlib
from pathlib import Path

SIZES = [16, 20, 24, 32, 40, 48, 64, 128, 256]
BACKGROUND = (15, 118, 110)
FOREGROUND = (255, 255, 255)
SAMPLES = 4


def coverage(size, inside):
    """Anti-aliased coverage grid of a shape given as inside(x, y) in unit coordinates."""
    grid = []
    for py in range(size):
        row = []
        for px in range(size):
            hits = 0
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    x = (px + (sx + 0.5) / SAMPLES) / size
                    y = (py + (sy + 0.5) / SAMPLES) / size
                    hits += inside(x, y)
            row.append(hits / (SAMPLES * SAMPLES))
        grid.append(row)
    return grid


def rounded_square(x, y, radius=0.22, margin=0.03):
    lo, hi = margin + radius, 1 - margin - radius
    cx, cy = min(max(x, lo), hi), min(max(y, lo), hi)
    return (x - cx) ** 2 + (y - cy) ** 2 <= radius ** 2


def eye(x, y):
    # Almond outline made of two circle arcs, with a round pupil.
    dx, dy = x - 0.5, y - 0.5
    r = 0.42
    offset = math.sqrt(r * r - 0.34 * 0.34)
    in_almond = dx * dx + (dy - offset) ** 2 <= r * r and dx * dx + (dy + offset) ** 2 <= r * r
    inner_r = r - 0.07
    in_inner = dx * dx + (dy - offset) ** 2 <= inner_r ** 2 and dx * dx + (dy + offset) ** 2 <= inner_r ** 2
    pupil = dx * dx + dy * dy <= 0.12 ** 2
    return (in_almond and not in_inner) or pupil


def png(size):
    square = coverage(size, rounded_square)
    mark = coverage(size, eye)
    raw = bytearray()
    for y in range(size):
        raw.append(0)
        for x in range(size):
            a = square[y][x]
            m = mark[y][x] * a
            rgb = [round(BACKGROUND[i] * (1 - m) + FOREGROUND[i] * m) for i in range(3)]
            raw.extend(rgb + [round(a * 255)])

    def chunk(kind, data):
        return struct.pack(">I", len(data)) + kind + data + struct.pack(">I", zlib.crc32(kind + data) & 0xFFFFFFFF)

    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) + chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b"")


def ico(images):
    header = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, blobs = b"", b""
    for size, data in images:
        dim = 0 if size >= 256 else size
        entries += struct.pack("<BBBBHHII", dim, dim, 0, 0, 1, 32, len(data), offset)
        offset += len(data)
        blobs += data
    return header + entries + blobs


def main():
    out = Path(sys.argv[1] if len(sys.argv) > 1 else Path(__file__).resolve().parent.parent / "resources")
    images = []
    for size in SIZES:
        data = png(size)
        (out / f"icon-{size}.png").write_bytes(data)
        images.append((size, data))
    (out / "agent.ico").write_bytes(ico(images))


if __name__ == "__main__":
    main()
