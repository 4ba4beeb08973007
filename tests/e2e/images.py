"""Screenshots and images: one RGB shot of a window, PNG reading, and the font's glyphs
for reading the program's texts off a shot."""

import struct
import time
import zlib

from window import GLYPH_H, GLYPH_W, WHITE, _artifact_path


class Shot:
    """One RGB screenshot of a window."""

    def __init__(self, width, height, rgb, taken_from=0.0, taken_to=0.0):
        self.width, self.height, self.rgb = width, height, rgb
        # The capture happened somewhere inside this interval of time.monotonic().
        self.taken_from, self.taken_to = taken_from, taken_to

    def pixel(self, x, y):
        i = 3 * (y * self.width + x)
        return (self.rgb[i], self.rgb[i + 1], self.rgb[i + 2])

    def save_png(self, path):
        rows = b"".join(b"\0" + self.rgb[3 * self.width * y:3 * self.width * (y + 1)]
                        for y in range(self.height))

        def chunk(kind, body):
            return (struct.pack(">I", len(body)) + kind + body +
                    struct.pack(">I", zlib.crc32(kind + body) & 0xFFFFFFFF))
        header = struct.pack(">IIBBBBB", self.width, self.height, 8, 2, 0, 0, 0)
        with open(path, "wb") as f:
            f.write(b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", header) +
                    chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))

    def keep(self, name):
        """Saves the shot among the artifacts; returns a note for a failure message."""
        path = _artifact_path(name + ".png")
        if not path:
            return ""
        self.save_png(path)
        return " (screenshot: %s)" % path

    def note(self, name, text=""):
        """A failure message that saves the shot only when a failing check prints it."""
        return _Note(self, name, text)


class _Note:
    def __init__(self, shot, name, text):
        self.shot, self.name, self.text = shot, name, text

    def __str__(self):
        return str(self.text) + self.shot.keep(self.name)


def read_png_rgba(path):
    """The pixels of an 8-bit, non-interlaced PNG as (width, height, rows of RGBA tuples)."""
    with open(path, "rb") as f:
        data = f.read()
    if data[:8] != b"\x89PNG\r\n\x1a\n":
        raise ValueError(path + " is not a PNG")
    pos, idat, palette, alpha = 8, b"", [], []
    while pos < len(data):
        (length,) = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + length]
        pos += 12 + length
        if kind == b"IHDR":
            w, h, depth, ctype, _, _, interlace = struct.unpack(">IIBBBBB", body)
        elif kind == b"PLTE":
            palette = [tuple(body[i:i + 3]) for i in range(0, len(body), 3)]
        elif kind == b"tRNS":
            alpha = list(body)
        elif kind == b"IDAT":
            idat += body
    if depth != 8 or interlace != 0 or ctype not in (0, 2, 3, 4, 6):
        raise ValueError(path + ": only 8-bit non-interlaced PNGs are read")
    channels = {0: 1, 2: 3, 3: 1, 4: 2, 6: 4}[ctype]
    raw, stride = zlib.decompress(idat), w * channels
    rows, prev = [], bytearray(stride)
    for y in range(h):
        kind = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - channels] if i >= channels else 0
            b = prev[i]
            c = prev[i - channels] if i >= channels else 0
            if kind == 1:
                line[i] = (line[i] + a) & 255
            elif kind == 2:
                line[i] = (line[i] + b) & 255
            elif kind == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif kind == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                pred = a if pa <= pb and pa <= pc else (b if pb <= pc else c)
                line[i] = (line[i] + pred) & 255
        prev = line
        px = [tuple(line[i:i + channels]) for i in range(0, stride, channels)]
        if ctype == 0:
            px = [(g, g, g, 255) for (g,) in px]
        elif ctype == 2:
            px = [(r, g, b, 255) for (r, g, b) in px]
        elif ctype == 3:
            px = [palette[i] + ((alpha[i] if i < len(alpha) else 255),) for (i,) in px]
        elif ctype == 4:
            px = [(g, g, g, a) for (g, a) in px]
        rows.append(px)
    return w, h, rows


class Font:
    """The glyph shapes of font.png, used to read the program's texts off a screenshot."""

    def __init__(self, path):
        w, h, rows = read_png_rgba(path)
        if (w, h) != (128 * GLYPH_W, GLYPH_H):
            raise ValueError("%s is %dx%d, expected %dx%d" % (path, w, h, 128 * GLYPH_W,
                                                              GLYPH_H))
        # Opaque pixels of each cell, relative to the cell's corner. The font has no
        # partial alpha worth reading: glyph pixels are opaque, the rest transparent.
        self.cells = []
        for n in range(128):
            self.cells.append(frozenset((dx, dy) for dy in range(h) for dx in range(GLYPH_W)
                                        if rows[dy][n * GLYPH_W + dx][3] == 255))
        # Cells 3..31 and 127 are empty like the space; reading prefers the space.
        self.candidates = [n for n in range(128) if self.cells[n] or n == 32]

    def read_cell(self, shot, x, y):
        """The byte whose glyph explains the white pixels of the cell at (x, y), or None.

        A glyph explains the cell when all of its pixels are white there; of those, the one
        leaving the fewest other white pixels wins. Stray white pixels (a critter's brightest
        facing mark) can only add pixels, so they cannot hide a glyph.
        """
        lit = set()
        for dy in range(GLYPH_H):
            for dx in range(GLYPH_W):
                if 0 <= x + dx < shot.width and 0 <= y + dy < shot.height and \
                        shot.pixel(x + dx, y + dy) == WHITE:
                    lit.add((dx, dy))
        best, best_extra = None, None
        for n in self.candidates:
            glyph = self.cells[n]
            if glyph <= lit:
                extra = len(lit) - len(glyph)
                if best is None or extra < best_extra:
                    best, best_extra = n, extra
        return best

    def read(self, shot, at, length):
        """The text of `length` glyphs from `at`, with '?' where no glyph fits."""
        x, y = at
        out = []
        for i in range(length):
            n = self.read_cell(shot, x + i * GLYPH_W, y)
            out.append("?" if n is None else chr(n))
        return "".join(out)
