#!/usr/bin/env python3
"""Draws the program's icon (a web page dropping into a memory chip) and writes
it as fyrnpack-16.png, fyrnpack-32.png and fyrnpack-48.png next to this script.

Everything is drawn here from plain shapes; only the standard library is used.
Run it again after changing the drawing and commit the PNG files it writes.
"""
import os
import struct
import zlib

SAMPLES = 4  # sub-samples per pixel side, for smooth edges

# Colours (R, G, B, A)
OUTLINE = (32, 32, 48, 255)
PAGE = (255, 255, 255, 255)
FOLD = (200, 208, 224, 255)
TEXT = (40, 96, 200, 255)
CHIP = (24, 24, 28, 255)
CHIP_TOP = (64, 64, 72, 255)
PIN = (196, 170, 80, 255)
ARROW = (220, 60, 40, 255)


def rect(x0, y0, x1, y1):
    return lambda x, y: x0 <= x < x1 and y0 <= y < y1


def page_shape(x, y):
    # A sheet 0.12..0.62 wide, 0.04..0.66 tall, with its top right corner cut.
    if not (0.10 <= x < 0.62 and 0.04 <= y < 0.66):
        return False
    return (x - 0.48) - (y - 0.04) <= 0.0


def page_inner(x, y):
    if not (0.135 <= x < 0.585 and 0.075 <= y < 0.625):
        return False
    return (x - 0.48) - (y - 0.04) <= -0.05


def fold(x, y):
    # The turned-down corner: the triangle under the cut, with an outline.
    return 0.48 <= x < 0.62 and y < 0.18 and (x - 0.48) <= (y - 0.04)


def fold_inner(x, y):
    return 0.51 <= x < 0.59 and y < 0.15 and (x - 0.48) <= (y - 0.04) - 0.04


def text_lines(x, y):
    for top in (0.20, 0.30, 0.40, 0.50):
        right = 0.50 if top != 0.50 else 0.38
        if 0.18 <= x < right and top <= y < top + 0.045:
            return True
    return False


def arrow(x, y):
    # A short down arrow from the page into the chip.
    if 0.70 <= x < 0.78 and 0.18 <= y < 0.42:
        return True
    return y >= 0.40 and y < 0.52 and abs(x - 0.74) <= (0.52 - y) * 1.0


def chip_body(x, y):
    return 0.38 <= x < 0.92 and 0.56 <= y < 0.86


def chip_top(x, y):
    return 0.41 <= x < 0.89 and 0.59 <= y < 0.83


def chip_notch(x, y):
    return (x - 0.45) ** 2 + (y - 0.71) ** 2 <= 0.035 ** 2


def pins(x, y):
    for i in range(5):
        px = 0.42 + i * 0.10
        if px <= x < px + 0.06 and (0.50 <= y < 0.56 or 0.86 <= y < 0.94):
            return True
    return False


LAYERS = [
    (page_shape, OUTLINE),
    (page_inner, PAGE),
    (fold, OUTLINE),
    (fold_inner, FOLD),
    (text_lines, TEXT),
    (arrow, ARROW),
    (pins, PIN),
    (chip_body, CHIP),
    (chip_top, CHIP_TOP),
    (chip_notch, CHIP),
]


def colour_at(x, y):
    c = (0, 0, 0, 0)
    for shape, colour in LAYERS:
        if shape(x, y):
            c = colour
    return c


def render(size):
    rows = []
    n = SAMPLES * SAMPLES
    for py in range(size):
        row = bytearray([0])  # PNG filter type: none
        for px in range(size):
            acc = [0, 0, 0, 0]
            for sy in range(SAMPLES):
                for sx in range(SAMPLES):
                    r, g, b, a = colour_at((px + (sx + 0.5) / SAMPLES) / size,
                                           (py + (sy + 0.5) / SAMPLES) / size)
                    acc[0] += r * a
                    acc[1] += g * a
                    acc[2] += b * a
                    acc[3] += a
            alpha = acc[3] / n
            if acc[3]:
                row += bytes([round(acc[0] / acc[3]), round(acc[1] / acc[3]),
                              round(acc[2] / acc[3]), round(alpha)])
            else:
                row += bytes(4)
        rows.append(bytes(row))
    return b"".join(rows)


def png(size, pixels):
    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body))
    header = struct.pack(">IIBBBBB", size, size, 8, 6, 0, 0, 0)  # 8-bit RGBA
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header)
            + chunk(b"IDAT", zlib.compress(pixels, 9)) + chunk(b"IEND", b""))


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    for size in (16, 32, 48):
        with open(os.path.join(here, "fyrnpack-%d.png" % size), "wb") as f:
            f.write(png(size, render(size)))


if __name__ == "__main__":
    main()
