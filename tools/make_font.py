#!/usr/bin/env python3
"""Build data/font.png, the bitmap font the game draws its text with.

The source is the X.org misc-fixed 7x14 font (public domain), read straight
from its PCF file; only the Python standard library is used.

Output: an RGBA PNG, 896x14, holding one row of 128 cells, each 7x14 pixels.
Cell n (x = n*7 .. n*7+6) holds the glyph for byte value n:

  0        a hollow rectangle as tall as a capital, for characters the
           font lacks
  1        an empty check box: a square outline filling the x-height and
           standing on the baseline (7x7 for this font)
  2        the same box with a tick in it
  3..31    empty
  32..126  printable ASCII, each glyph placed by its metrics on the font's
           baseline (row = font ascent)
  127      empty

Glyph pixels are opaque white; everything else is fully transparent, so the
renderer can tint the glyphs with any colour.

Rerun after changing this script:

    python3 tools/make_font.py [--pcf PATH] [--out PATH]

Defaults: --pcf /usr/share/fonts/X11/misc/7x14.pcf.gz (Debian: xfonts-base),
--out data/font.png under the repository root. The output is byte-for-byte
the same on every run.
"""

import argparse
import gzip
import os
import struct
import sys
import zlib

CELL_W = 7
CELL_H = 14
CELLS = 128
DEFAULT_PCF = "/usr/share/fonts/X11/misc/7x14.pcf.gz"

# PCF table types.
PCF_ACCELERATORS = 1 << 1
PCF_METRICS = 1 << 2
PCF_BITMAPS = 1 << 3
PCF_BDF_ENCODINGS = 1 << 5
PCF_BDF_ACCELERATORS = 1 << 8

# PCF format word fields.
PCF_FORMAT_MASK = 0xFFFFFF00
PCF_COMPRESSED_METRICS = 0x00000100
PCF_BYTE_MASK = 1 << 2  # set: most significant byte first
PCF_BIT_MASK = 1 << 3   # set: most significant bit first


class Table:
    """One PCF table: its raw bytes plus a cursor honouring its byte order."""

    def __init__(self, data, offset):
        (self.format,) = struct.unpack_from("<I", data, offset)
        self.data = data
        self.pos = offset + 4
        self.endian = ">" if self.format & PCF_BYTE_MASK else "<"

    def read(self, fmt):
        values = struct.unpack_from(self.endian + fmt, self.data, self.pos)
        self.pos += struct.calcsize(self.endian + fmt)
        return values

    def compressed(self):
        return (self.format & PCF_FORMAT_MASK) == PCF_COMPRESSED_METRICS


class Metric:
    def __init__(self, lsb, rsb, width, ascent, descent):
        self.lsb, self.rsb, self.width = lsb, rsb, width
        self.ascent, self.descent = ascent, descent


def read_metric(table, compressed):
    if compressed:
        lsb, rsb, width, asc, desc = (v - 0x80 for v in table.read("5B"))
    else:
        lsb, rsb, width, asc, desc, _attrs = table.read("5hH")
    return Metric(lsb, rsb, width, asc, desc)


class PcfFont:
    def __init__(self, raw):
        if raw[:4] != b"\x01fcp":
            raise ValueError("not a PCF font")
        (count,) = struct.unpack_from("<I", raw, 4)
        self.tables = {}
        for i in range(count):
            ttype, _fmt, _size, offset = struct.unpack_from("<4I", raw, 8 + 16 * i)
            self.tables[ttype] = offset
        self.raw = raw
        self._read_metrics()
        self._read_bitmaps()
        self._read_encodings()
        self._read_ascent()

    def _table(self, ttype):
        if ttype not in self.tables:
            raise ValueError("PCF table 0x%x missing" % ttype)
        return Table(self.raw, self.tables[ttype])

    def _read_metrics(self):
        t = self._table(PCF_METRICS)
        (n,) = t.read("h" if t.compressed() else "i")
        self.metrics = [read_metric(t, t.compressed()) for _ in range(n)]

    def _read_bitmaps(self):
        t = self._table(PCF_BITMAPS)
        (n,) = t.read("i")
        offsets = t.read("%di" % n)
        t.read("4i")  # bitmap sizes for each padding; not needed
        base = t.pos
        pad = 1 << (t.format & 3)
        unit = 1 << ((t.format >> 4) & 3)
        msbit = bool(t.format & PCF_BIT_MASK)
        msbyte = bool(t.format & PCF_BYTE_MASK)
        self.glyphs = []
        for m, off in zip(self.metrics, offsets):
            w, h = m.rsb - m.lsb, m.ascent + m.descent
            stride = (w + 8 * pad - 1) // (8 * pad) * pad
            rows = []
            for y in range(h):
                row = bytearray(self.raw[base + off + y * stride:
                                         base + off + (y + 1) * stride])
                # Bring each row to most-significant-bit/byte-first order.
                if msbyte != msbit and unit > 1:
                    for i in range(0, len(row) - unit + 1, unit):
                        row[i:i + unit] = row[i:i + unit][::-1]
                if not msbit:
                    row = bytearray(int("{:08b}".format(b)[::-1], 2) for b in row)
                rows.append([(row[x >> 3] >> (7 - (x & 7))) & 1 for x in range(w)])
            self.glyphs.append(rows)

    def _read_encodings(self):
        t = self._table(PCF_BDF_ENCODINGS)
        min2, max2, min1, max1, self.default_char = t.read("5h")
        n = (max2 - min2 + 1) * (max1 - min1 + 1)
        indices = t.read("%dH" % n)
        self.index = {}
        for b1 in range(min1, max1 + 1):
            for b2 in range(min2, max2 + 1):
                i = indices[(b1 - min1) * (max2 - min2 + 1) + (b2 - min2)]
                if i != 0xFFFF:
                    self.index[(b1 << 8) | b2] = i

    def _read_ascent(self):
        for ttype in (PCF_BDF_ACCELERATORS, PCF_ACCELERATORS):
            if ttype in self.tables:
                t = self._table(ttype)
                t.read("8B")  # flags
                self.ascent, self.descent = t.read("2i")
                return
        self.ascent = max(m.ascent for m in self.metrics)
        self.descent = max(m.descent for m in self.metrics)

    def glyph(self, code):
        """Return (metric, rows of 0/1) for a character code, or None."""
        i = self.index.get(code)
        return None if i is None else (self.metrics[i], self.glyphs[i])


# Tick inside the check box, (x, y) from the box's top-left corner.
TICK = ((1, 3), (2, 4), (3, 3), (4, 2), (5, 1))


def ink_bounds(font, char, fallback):
    """(top row, left column, right column) of a glyph's ink in its cell."""
    g = font.glyph(ord(char))
    if g is None:
        return fallback
    m, rows = g
    pts = [(y, x) for y, row in enumerate(rows) for x, b in enumerate(row) if b]
    if not pts:
        return fallback
    top = font.ascent - m.ascent + min(y for y, _ in pts)
    xs = [m.lsb + x for _, x in pts]
    return top, min(xs), max(xs)


def build_image(font):
    """Return the image as a list of CELL_H rows of CELLS*CELL_W 0/1 pixels."""
    img = [[0] * (CELLS * CELL_W) for _ in range(CELL_H)]

    def put(cell, x, y):
        if 0 <= x < CELL_W and 0 <= y < CELL_H:
            img[y][cell * CELL_W + x] = 1

    for code in range(32, 127):
        g = font.glyph(code)
        if g is None:
            continue
        m, rows = g
        top = font.ascent - m.ascent
        for y, row in enumerate(rows):
            for x, bit in enumerate(row):
                if bit:
                    put(code, m.lsb + x, top + y)

    # Every glyph's metrics cover the whole cell, so heights come from ink:
    # the check boxes fill the x-height on the baseline (like "x"), the
    # unknown-character box spans the ink of a capital ("H").
    x_top, x_left, x_right = ink_bounds(font, "x", (5, 0, 5))
    h_top, _, _ = ink_bounds(font, "H", (2, 0, 5))
    base = font.ascent - 1  # last row above the baseline

    def rect(cell, left, top, right, bottom):
        for x in range(left, right + 1):
            put(cell, x, top)
            put(cell, x, bottom)
        for y in range(top, bottom + 1):
            put(cell, left, y)
            put(cell, right, y)

    side = base - x_top + 1
    rect(0, x_left, h_top, x_right, base)
    for cell in (1, 2):
        rect(cell, 0, x_top, side - 1, base)
    for x, y in TICK:
        put(2, x, x_top + y)
    return img


def png_bytes(img):
    """Encode 0/1 pixels as an RGBA PNG: 1 -> opaque white, 0 -> clear."""
    height, width = len(img), len(img[0])
    raw = bytearray()
    for row in img:
        raw.append(0)  # filter type: none
        for p in row:
            raw += b"\xff\xff\xff\xff" if p else b"\x00\x00\x00\x00"

    def chunk(kind, body):
        return (struct.pack(">I", len(body)) + kind + body +
                struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))

    ihdr = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return (b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", ihdr) +
            chunk(b"IDAT", zlib.compress(bytes(raw), 9)) + chunk(b"IEND", b""))


def main():
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    ap = argparse.ArgumentParser(description="Build the game's bitmap font image.")
    ap.add_argument("--pcf", default=DEFAULT_PCF, help="PCF font (.pcf or .pcf.gz)")
    ap.add_argument("--out", default=os.path.join(root, "data", "font.png"),
                    help="PNG to write")
    args = ap.parse_args()

    with open(args.pcf, "rb") as f:
        raw = f.read()
    if raw[:2] == b"\x1f\x8b":
        raw = gzip.decompress(raw)
    font = PcfFont(raw)
    if font.ascent + font.descent != CELL_H:
        sys.exit("font is %d pixels high, cells are %d" %
                 (font.ascent + font.descent, CELL_H))

    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    with open(args.out, "wb") as f:
        f.write(png_bytes(build_image(font)))
    print("wrote", args.out)


if __name__ == "__main__":
    main()
