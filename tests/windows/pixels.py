#!/usr/bin/env python3
"""Prints a picture's pixels as "WIDTHxHEIGHT HEX" (its RGB bytes, rows
top-down), so pictures written by different encoders can be compared by what
they show: PNG of 8-bit truecolour with or without alpha (which must then be
opaque), any filter, and binary PPM (P6, maxval 255).
  pixels.py FILE"""
import re
import struct
import sys
import zlib


def png(data):
    pos, idat, head = 8, b"", None
    while pos < len(data):
        n, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + n]
        crc = struct.unpack(">I", data[pos + 8 + n:pos + 12 + n])[0]
        assert zlib.crc32(kind + body) == crc, "bad CRC in %r" % kind
        if kind == b"IHDR":
            head = struct.unpack(">IIBBBBB", body)
        elif kind == b"IDAT":
            idat += body
        pos += 12 + n
    w, h, depth, colour, _, _, interlace = head
    assert depth == 8 and colour in (2, 6) and interlace == 0, "unexpected layout %r" % (head,)
    bpp = 3 if colour == 2 else 4
    raw, stride = zlib.decompress(idat), w * bpp
    prev, out = bytearray(stride), bytearray()
    for y in range(h):
        row = raw[y * (stride + 1):(y + 1) * (stride + 1)]
        f, line = row[0], bytearray(row[1:])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b, c = prev[i], prev[i - bpp] if i >= bpp else 0
            p = a + b - c
            paeth = a if abs(p - a) <= abs(p - b) and abs(p - a) <= abs(p - c) else b if abs(p - b) <= abs(p - c) else c
            line[i] = (line[i] + [0, a, b, (a + b) // 2, paeth][f]) & 255
        for x in range(w):
            px = line[x * bpp:(x + 1) * bpp]
            assert bpp == 3 or px[3] == 255, "a pixel that is not opaque"
            out += px[:3]
        prev = line
    return w, h, out


def ppm(data):
    m = re.match(rb"P6\s+(\d+)\s+(\d+)\s+255\s", data)
    assert m, "not a binary PPM of 8-bit samples"
    w, h = int(m.group(1)), int(m.group(2))
    out = data[m.end():]
    assert len(out) == w * h * 3, "%d bytes of pixels for %dx%d" % (len(out), w, h)
    return w, h, out


data = open(sys.argv[1], "rb").read()
if data[:8] == b"\x89PNG\r\n\x1a\n":
    w, h, out = png(data)
else:
    w, h, out = ppm(data)
print("%dx%d %s" % (w, h, out.hex()))
