#!/usr/bin/env python3
"""Draws the demo's splash image as a PPM (cjpeg turns it into the JPEG)."""
import sys

W, H = 440, 260
pixels = bytearray()
# Block letters "qel", 5x7 cells.
GLYPHS = {
    "q": ["01110", "10001", "10001", "10001", "01111", "00001", "00001"],
    "e": ["01110", "10001", "11111", "10000", "10000", "10001", "01110"],
    "l": ["01100", "00100", "00100", "00100", "00100", "00100", "01110"],
}
cell, top, left = 12, 70, 120
lit = set()
for n, ch in enumerate("qel"):
    for r, row in enumerate(GLYPHS[ch]):
        for c, bit in enumerate(row):
            if bit == "1":
                lit.add((n * 6 + c, r))
for y in range(H):
    for x in range(W):
        # A deep blue to teal gradient with a light band at the bottom.
        r, g, b = 20 + x * 30 // W, 40 + y * 90 // H, 120 + x * 80 // W
        gx, gy = (x - left) // cell, (y - top) // cell
        if x >= left and y >= top and (gx, gy) in lit:
            r, g, b = 250, 250, 245
        if y > H - 40:
            r, g, b = 235, 240, 245
        pixels += bytes((r, g, b))
sys.stdout.buffer.write(b"P6\n%d %d\n255\n" % (W, H) + bytes(pixels))
