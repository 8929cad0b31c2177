"""Writes a 6000 x 4000 24-bit bottom-up BMP with varied pixels (not all one
colour, so that no run or cell is cheaper than in a photograph).

Usage: python3 bench/make_varied_bmp.py OUT.bmp
"""
import struct
import sys

w, h = 6000, 4000
stride = (w * 3 + 3) & ~3
row_pattern = bytes((i * 7 + (i // 3) * 13) & 0xFF for i in range(w * 3 + 256))
with open(sys.argv[1], "wb") as f:
    f.write(b"BM" + struct.pack("<IHHI", 54 + stride * h, 0, 0, 54))
    f.write(struct.pack("<IiiHHIIiiII", 40, w, h, 1, 24, 0, stride * h, 2834, 2834, 0, 0))
    pad = bytes(stride - w * 3)
    for y in range(h):
        s = (y * 31) % 256
        f.write(row_pattern[s:s + w * 3] + pad)
