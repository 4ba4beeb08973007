"""Drives the real pondmice program in a private X server: starts it, finds its window,
sends real input, reads screenshots and the trace lines it writes.

Configured through the environment (the CMake test definitions set it):
  PONDMICE_EXE           the program under test
  PONDMICE_FONT          the font image copied into each run's working directory
  PONDMICE_EXPECT_SDL    "classic" or "compat": the SDL runtime the program must have mapped
  PONDMICE_E2E_ARTIFACTS where screenshots of failed checks are saved (optional)
"""

import ctypes
import os
import re
import select
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import time
import unittest
import zlib

EXE = os.environ.get("PONDMICE_EXE", "")
FONT = os.environ.get("PONDMICE_FONT", "")
EXPECT_SDL = os.environ.get("PONDMICE_EXPECT_SDL", "")
ARTIFACTS = os.environ.get("PONDMICE_E2E_ARTIFACTS", "")

WIDTH, HEIGHT = 600, 400
FIELD_COLS, FIELD_ROWS = 100, 75
GLYPH_W, GLYPH_H = 7, 14
WHITE = (255, 255, 255)
DISC_GREY = (32, 32, 32)
# Where the status texts start, and their labels.
DAY_AT, POPULATION_AT, RATE_AT, CHECK_AT = (20, 20), (20, 45), (20, 70), (20, 95)
CHECK_LABEL = "draw every day"
# Box glyph, space, label.
CHECK_SIZE = (GLYPH_W * (2 + len(CHECK_LABEL)), GLYPH_H)
DISC_CENTRE, DISC_RADIUS = (95, 195), 75
DISC_BOX = (20, 120, 150, 150)
# Everything the status column and the colour panel paint over the field, with room for
# long numbers; the field checks leave it out.
OVERLAYS = [(20, 20, 180, 89), DISC_BOX]

_libc = ctypes.CDLL("libc.so.6", use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent(sig):
    # A harness killed by the CTest timeout must not leave X servers or programs behind.
    def hook():
        _libc.prctl(_PR_SET_PDEATHSIG, sig)
    return hook


def _artifact_path(name):
    if not ARTIFACTS:
        return None
    os.makedirs(ARTIFACTS, exist_ok=True)
    return os.path.join(ARTIFACTS, name)


# ---------------------------------------------------------------------------------------
# Images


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


def is_food(c):
    # A cell of food level i is painted (i / 8, i / 2, i / 8): red equals blue and green is
    # four times red, give or take the truncation. No critter colour has this form, since
    # critters are never darker than 63 in red, green and blue, nor grey below 22.
    r, g, b = c
    return r == b and 4 * r <= g <= 4 * r + 3 and g <= 127


def _overlaps(x, y, w, h, rects):
    return any(x < rx + rw and rx < x + w and y < ry + rh and ry < y + h
               for (rx, ry, rw, rh) in rects)


def field_problems(shot, vx, vy, cw, ch, skip=OVERLAYS):
    """Checks that the field is laid out as a grid of cw x ch cells from (vx, vy).

    Every cell away from the status column and the colour panel must be one food colour,
    except for a critter's body inset by a quarter of the cell, which must be all critter
    colours. Returns (problems, number of critters seen, food shades seen).
    """
    problems, critters, shades = [], 0, set()
    qw, qh = cw // 4, ch // 4
    for row in range(FIELD_ROWS):
        for col in range(FIELD_COLS):
            x0, y0 = vx + col * cw, vy + row * ch
            if _overlaps(x0, y0, cw, ch, skip):
                continue
            food = shot.pixel(x0, y0)
            if not is_food(food):
                problems.append("cell (%d, %d) at (%d, %d) has no food colour: %s" %
                                (col, row, x0, y0, food))
                continue
            shades.add(food)
            body = []
            for dy in range(ch):
                for dx in range(cw):
                    c = shot.pixel(x0 + dx, y0 + dy)
                    if qw <= dx < cw - qw and qh <= dy < ch - qh:
                        body.append(c)
                    elif c != food:
                        problems.append("border of cell (%d, %d) at (%d, %d) is %s, not %s" %
                                        (col, row, x0 + dx, y0 + dy, c, food))
            if any(not is_food(c) for c in body):
                critters += 1
                if any(is_food(c) for c in body):
                    problems.append("critter body in cell (%d, %d) is not solid" % (col, row))
            elif any(c != food for c in body):
                problems.append("cell (%d, %d) mixes food colours" % (col, row))
            if len(problems) > 10:
                return problems, critters, shades
    return problems, critters, shades


def outside_problems(shot, view, skip):
    """Pixels outside the view rectangle and the given rectangles must stay unpainted."""
    vx, vy, vw, vh = view
    problems = []
    for y in range(shot.height):
        for x in range(shot.width):
            if vx <= x < vx + vw and vy <= y < vy + vh:
                continue
            if _overlaps(x, y, 1, 1, skip):
                continue
            c = shot.pixel(x, y)
            if c != (0, 0, 0):
                problems.append("(%d, %d) outside the view is %s" % (x, y, c))
                if len(problems) > 10:
                    return problems
    return problems


def _beside_critter_body(shot, x, y):
    # A critter with 32 energy faces its way with a mark of the disc's very grey, painted on
    # its body; a disc painted past its edge has only food and grey around it.
    for ny in range(max(0, y - 2), min(shot.height, y + 3)):
        for nx in range(max(0, x - 2), min(shot.width, x + 3)):
            c = shot.pixel(nx, ny)
            if c != DISC_GREY and not is_food(c):
                return True
    return False


def disc_problems(shot):
    """The colour panel: a (32, 32, 32) disc with critter points, field in the corners."""
    cx, cy = DISC_CENTRE
    problems, points = [], 0
    bx, by, bw, bh = DISC_BOX
    for y in range(by, by + bh):
        for x in range(bx, bx + bw):
            d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
            c = shot.pixel(x, y)
            if d2 <= (DISC_RADIUS - 2) ** 2:
                if c == DISC_GREY:
                    continue
                # Shown colours are 63 plus a share of the energy in each component.
                if min(c) < 63 or c == WHITE:
                    problems.append("(%d, %d) inside the disc is %s" % (x, y, c))
                else:
                    points += 1
            elif (d2 >= (DISC_RADIUS + 2) ** 2 and c == DISC_GREY and
                  not _beside_critter_body(shot, x, y)):
                problems.append("(%d, %d) outside the disc is disc grey" % (x, y))
            if len(problems) > 10:
                return problems, points
    return problems, points


# ---------------------------------------------------------------------------------------
# Processes


def _run(cmd, env, timeout=20, check=True):
    return subprocess.run([str(a) for a in cmd], env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=timeout, check=check)


class XConnection:
    """A bare X11 protocol client for screenshots of one window.

    ImageMagick's import grabs the server while it captures, and pointed at a window that
    went away it was seen to hang with every other client of the server held up. A plain
    GetImage needs no grab and fails at once with an X error instead.
    """

    def __init__(self, display, timeout=10):
        number = display.lstrip(":").split(".")[0]
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.settimeout(timeout)
        self.sock.connect("/tmp/.X11-unix/X" + number)
        # Little-endian, protocol 11.0, no authorisation (Xvfb runs without -auth).
        self.sock.sendall(struct.pack("<BxHHHHxx", 0x6C, 11, 0, 0, 0))
        head = self._read(8)
        if head[0] != 1:
            raise RuntimeError("X server refused the connection")
        (extra,) = struct.unpack_from("<H", head, 6)
        setup = self._read(4 * extra)
        vendor_len, = struct.unpack_from("<H", setup, 16)
        screens, formats = setup[20], setup[21]
        pos = 32 + (vendor_len + 3) // 4 * 4
        self.bits_per_pixel = {}
        for i in range(formats):
            depth, bpp, pad = struct.unpack_from("<BBB", setup, pos + 8 * i)
            self.bits_per_pixel[depth] = (bpp, pad)
        pos += 8 * formats
        if screens < 1:
            raise RuntimeError("X server has no screen")
        root_visual, = struct.unpack_from("<I", setup, pos + 32)
        depths = setup[pos + 39]
        pos += 40
        self.visual_masks = {}
        for _ in range(depths):
            visuals, = struct.unpack_from("<H", setup, pos + 2)
            pos += 8
            for v in range(visuals):
                vid, _, _, _, red, green, blue = struct.unpack_from("<IBBHIII", setup,
                                                                   pos + 24 * v)
                self.visual_masks[vid] = (red, green, blue)
            pos += 24 * visuals
        self.sequence = 0

    def close(self):
        self.sock.close()

    def _read(self, n):
        data = bytearray()
        while len(data) < n:
            chunk = self.sock.recv(n - len(data))
            if not chunk:
                raise RuntimeError("X server closed the connection")
            data += chunk
        return bytes(data)

    def _request(self, data):
        self.sock.sendall(data)
        self.sequence += 1
        while True:
            head = self._read(32)
            if head[0] == 0:
                code, = struct.unpack_from("<B", head, 1)
                raise XError("X error %d on request %d" % (code, data[0]))
            if head[0] == 1:
                length, = struct.unpack_from("<I", head, 4)
                return head + self._read(4 * length)
            # An event; none were asked for, but skip anything that comes.

    def geometry(self, window):
        reply = self._request(struct.pack("<BxHI", 14, 2, window))
        x, y, w, h = struct.unpack_from("<hhHH", reply, 12)
        return x, y, w, h

    def shot(self, window):
        """The window's pixels as RGB; the window must lie wholly on the screen."""
        _, _, w, h = self.geometry(window)
        start = time.monotonic()
        reply = self._request(struct.pack("<BBHIhhHHI", 73, 2, 5, window, 0, 0, w, h,
                                          0xFFFFFFFF))
        end = time.monotonic()
        depth, = struct.unpack_from("<B", reply, 1)
        visual, = struct.unpack_from("<I", reply, 8)
        bpp, pad = self.bits_per_pixel[depth]
        if bpp != 32 or self.visual_masks.get(visual) != (0xFF0000, 0xFF00, 0xFF):
            raise RuntimeError("unexpected pixel format: depth %d, %d bits" % (depth, bpp))
        data = reply[32:32 + 4 * w * h]
        rgb = bytearray(3 * w * h)
        rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
        return Shot(w, h, bytes(rgb), start, end)


class XError(RuntimeError):
    pass


class XServer:
    """A private Xvfb, optionally with a window manager, for one test class."""

    def __init__(self, window_manager=False):
        self.dir = tempfile.mkdtemp(prefix="pondmice-x-")
        self.procs = []
        read_end, write_end = os.pipe()
        log = open(os.path.join(self.dir, "xvfb.log"), "wb")
        self.procs.append(subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp",
             "-screen", "0", "1280x1024x24"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=log, stderr=log,
            start_new_session=True, preexec_fn=_die_with_parent(signal.SIGKILL)))
        os.close(write_end)
        log.close()
        number = b""
        deadline = time.monotonic() + 30
        while not number.endswith(b"\n"):
            left = deadline - time.monotonic()
            if left <= 0 or self.procs[0].poll() is not None:
                self.stop()
                raise RuntimeError("Xvfb did not start: " + self._log())
            ready, _, _ = select.select([read_end], [], [], left)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        self.display = ":" + number.decode().strip()
        self.env = dict(os.environ, DISPLAY=self.display)
        # The window manager's own files stay out of the user's home.
        self.env.pop("XAUTHORITY", None)
        if window_manager:
            self._start_window_manager()

    def _log(self):
        with open(os.path.join(self.dir, "xvfb.log"), "rb") as f:
            return f.read().decode(errors="replace")

    def _start_window_manager(self):
        env = dict(self.env, HOME=self.dir, XDG_CONFIG_HOME=self.dir, XDG_CACHE_HOME=self.dir,
                   XDG_DATA_HOME=self.dir)
        self.procs.append(subprocess.Popen(
            ["openbox"], env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True,
            preexec_fn=_die_with_parent(signal.SIGKILL)))
        deadline = time.monotonic() + 30
        while _run(["wmctrl", "-m"], self.env, check=False).returncode != 0:
            if time.monotonic() > deadline or self.procs[-1].poll() is not None:
                self.stop()
                raise RuntimeError("openbox did not start")
            time.sleep(0.1)

    def windows(self):
        """Ids of the visible windows captioned "pondmice"."""
        r = _run(["xdotool", "search", "--onlyvisible", "--name", "^pondmice$"], self.env,
                 check=False)
        return [int(w) for w in r.stdout.split()]

    def wait_no_window(self, timeout=20):
        # The server forgets a killed program's window a moment after the program is gone;
        # until then a new run could take the old window for its own.
        deadline = time.monotonic() + timeout
        while self.windows():
            if time.monotonic() > deadline:
                raise AssertionError("a window of an earlier run stays on the screen")
            time.sleep(0.05)

    def stop(self):
        for p in reversed(self.procs):
            if p.poll() is None:
                os.killpg(p.pid, signal.SIGKILL)
            p.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def _closing(fds, then):
    # Runs in the child before the program starts: closes the given standard streams.
    def hook():
        then()
        for fd in fds:
            os.close(fd)
    return hook


class Program:
    """One run of pondmice in a fresh working directory.

    stdout and stderr are "file" (kept for the test to read), "closed" (the descriptor is
    closed when the program starts) or, for stdout, "gone" (a pipe whose reader has already
    gone away)."""

    def __init__(self, x, args=(), with_font=True, env=None, time_limit=120, stdout="file",
                 stderr="file"):
        self.x = x
        self.dir = tempfile.mkdtemp(prefix="pondmice-run-")
        # The working directory holds nothing but the font, so that a test can tell
        # whether the program wrote anything there.
        self.workdir = os.path.join(self.dir, "work")
        os.mkdir(self.workdir)
        if with_font:
            shutil.copy(FONT, os.path.join(self.workdir, "font.png"))
        self.out_path = os.path.join(self.dir, "stdout")
        self.err_path = os.path.join(self.dir, "stderr")
        closed = [fd for fd, mode in ((1, stdout), (2, stderr)) if mode == "closed"]
        reader = None
        with open(self.out_path, "wb") as out, open(self.err_path, "wb") as err:
            out_target = out
            if stdout == "gone":
                reader, out_target = os.pipe()
            # timeout ends a hung program even if this harness is gone; the SIGTERM it
            # sends first looks like a clean close to SDL, so its status 124 is what tells.
            self.proc = subprocess.Popen(
                ["timeout", "-k", "5", str(time_limit), EXE, *args], cwd=self.workdir,
                env=env if env is not None else x.env, stdin=subprocess.DEVNULL,
                stdout=out_target, stderr=err, start_new_session=True,
                preexec_fn=_closing(closed, _die_with_parent(signal.SIGTERM)))
        if reader is not None:
            os.close(out_target)
            os.close(reader)
        self.window = None
        self.conn = None
        self._pid = None

    # -- process

    @property
    def pid(self):
        """The program's own pid (a child of timeout)."""
        deadline = time.monotonic() + 10
        while self._pid is None:
            try:
                with open("/proc/%d/task/%d/children" % (self.proc.pid, self.proc.pid)) as f:
                    kids = f.read().split()
                if kids:
                    self._pid = int(kids[0])
            except OSError:
                pass
            if self._pid is None:
                if time.monotonic() > deadline or self.proc.poll() is not None:
                    raise AssertionError("the program did not start" + self.outputs())
                time.sleep(0.02)
        return self._pid

    def running(self):
        return self.proc.poll() is None

    def wait(self, timeout=30):
        """Waits for the program to end; returns its exit status."""
        try:
            status = self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.kill()
            raise AssertionError("the program did not end within %d s" % timeout +
                                 self.outputs())
        if status == 124:
            raise AssertionError("the program ran into the harness's time limit" +
                                 self.outputs())
        return status

    def kill(self):
        if self.proc.poll() is None:
            os.killpg(self.proc.pid, signal.SIGKILL)
            self.proc.wait()

    def close(self):
        if self.conn is not None:
            self.conn.close()
        self.kill()
        shutil.rmtree(self.dir, ignore_errors=True)

    def stdout(self):
        with open(self.out_path, "rb") as f:
            return f.read().decode("latin-1")

    def stderr(self):
        with open(self.err_path, "rb") as f:
            return f.read().decode("latin-1")

    def outputs(self):
        return "\n--- stdout (tail) ---\n%s\n--- stderr ---\n%s" % (self.stdout()[-2000:],
                                                                   self.stderr()[-4000:])

    def mapped_libraries(self):
        with open("/proc/%d/maps" % self.pid) as f:
            return f.read()

    # -- window

    def find_window(self, timeout=30):
        """Waits for the visible window captioned "pondmice"; checks the SDL runtime."""
        deadline = time.monotonic() + timeout
        while True:
            if not self.running():
                raise AssertionError("the program ended before its window appeared" +
                                     self.outputs())
            ids = self.x.windows()
            if ids:
                self.window = ids[-1]
                break
            if time.monotonic() > deadline:
                raise AssertionError("no window captioned pondmice within %d s" % timeout +
                                     self.outputs())
            time.sleep(0.1)
        self.check_runtime()
        return self.window

    def check_runtime(self):
        maps = self.mapped_libraries()
        if EXPECT_SDL == "compat":
            if "sdl12-compat/libSDL-1.2" not in maps or "libSDL2" not in maps:
                raise AssertionError("the program did not map sdl12-compat over SDL2")
        elif EXPECT_SDL == "classic":
            if "libSDL-1.2.so" not in maps or "sdl12-compat" in maps:
                raise AssertionError("the program did not map the classic SDL 1.2")

    def xdotool(self, *args):
        _run(["xdotool", *args], self.x.env)

    def geometry(self):
        out = _run(["xdotool", "getwindowgeometry", self.window], self.x.env).stdout.decode()
        m = re.search(r"Geometry: (\d+)x(\d+)", out)
        return int(m.group(1)), int(m.group(2))

    def caption(self):
        return _run(["xdotool", "getwindowname", self.window],
                    self.x.env).stdout.decode().rstrip("\n")

    def shot(self):
        if not self.running():
            raise AssertionError("the program has ended" + self.outputs())
        if self.conn is None:
            self.conn = XConnection(self.x.display)
        try:
            return self.conn.shot(self.window)
        except XError as e:
            raise AssertionError("screenshot of window 0x%x failed: %s" % (self.window, e) +
                                 self.outputs())
        except socket.timeout:
            raise AssertionError("screenshot hung" + self.outputs())

    def wait_shot(self, accept, timeout=20, what="the expected picture"):
        """Takes screenshots until accept(shot) is true; returns that shot."""
        deadline = time.monotonic() + timeout
        while True:
            shot = self.shot()
            if accept(shot):
                return shot
            if time.monotonic() > deadline:
                raise AssertionError("no screenshot showed %s within %d s%s" %
                                     (what, timeout, shot.keep("timeout")))
            time.sleep(0.05)

    def click(self, x, y):
        self.xdotool("mousemove", "--window", self.window, x, y, "click", "1")

    def point_at(self, x, y):
        # Without a window manager the keyboard focus follows the pointer.
        self.xdotool("mousemove", "--window", self.window, x, y)

    def key(self, name):
        self.xdotool("key", name)

    def resize(self, w, h):
        self.xdotool("windowsize", self.window, w, h)


# ---------------------------------------------------------------------------------------
# Trace lines


def teardown_pattern():
    """The lines the widgets and the display write as the program ends, in order."""
    lines = [r"~Displayable \(\) (?P<panel>0x[0-9a-f]+)",
             r'~Check \("draw every day", (?P<checked>[01])\) (?P<check>0x[0-9a-f]+)',
             r'~Text \("(?P<box>[\x01\x02]) draw every day"\) (?P=check)',
             r"~Displayable \(\) (?P=check)"]
    for name, label in (("rate", "days/second:"), ("population", "population:"),
                        ("day", "day:")):
        lines += [r'~Number \("%s", (?P<%s_n>-?\d+)\) (?P<%s>0x[0-9a-f]+)' %
                  (re.escape(label), name, name),
                  r'~Text \("%s(?P=%s_n)"\) (?P=%s)' % (re.escape(label), name, name),
                  r"~Displayable \(\) (?P=%s)" % name]
    lines += [r"~Displayable \(\) (?P<view>0x[0-9a-f]+)", r"~Display \(\)"]
    return re.compile("".join(line + r"\n" for line in lines) + r"\Z")


class TeardownError(AssertionError):
    pass


def parse_teardown(stdout):
    """Splits standard output into what came before the teardown lines and their fields."""
    m = teardown_pattern().search(stdout)
    if not m:
        raise TeardownError("standard output does not end with the teardown lines:\n" +
                            stdout[-1500:])
    fields = m.groupdict()
    objects = [fields[k] for k in ("panel", "check", "rate", "population", "day", "view")]
    if len(set(objects)) != len(objects):
        raise TeardownError("two widgets share an address: %s" % objects)
    return stdout[:m.start()], fields


# ---------------------------------------------------------------------------------------
# Test cases


class ProgramTest(unittest.TestCase):
    """One X server for the class; programs are started per test and always stopped."""

    window_manager = False

    @classmethod
    def setUpClass(cls):
        if not EXE or not FONT:
            raise unittest.SkipTest("PONDMICE_EXE and PONDMICE_FONT are not set")
        cls.x = XServer(window_manager=cls.window_manager)
        cls.font = Font(FONT)

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def start(self, *args, with_font=True, env=None, **streams):
        self.x.wait_no_window()
        program = Program(self.x, args, with_font=with_font, env=env, **streams)
        self.addCleanup(program.close)
        return program

    def start_window(self, **streams):
        """Starts the program and waits for its first complete frame."""
        program = self.start(**streams)
        program.find_window()
        program.first = program.wait_shot(lambda s: self.read_status(s)["day"] is not None,
                                          what="the day counter")
        return program

    def read_status(self, shot):
        """The figures and the box state the status column shows (None where unreadable)."""
        f = self.font
        day = re.match(r"day:(\d+)", f.read(shot, DAY_AT, 12))
        population = re.match(r"population:(\d+)", f.read(shot, POPULATION_AT, 18))
        rate = re.match(r"days/second:(\d+)", f.read(shot, RATE_AT, 20))
        check = f.read(shot, CHECK_AT, 2 + len(CHECK_LABEL))
        box = None
        if check[1:] == " " + CHECK_LABEL and check[0] in "\x01\x02":
            box = check[0] == "\x02"
        return {"day": day and int(day.group(1)),
                "population": population and int(population.group(1)),
                "rate": rate and int(rate.group(1)), "checked": box,
                "texts": (f.read(shot, DAY_AT, 12), f.read(shot, POPULATION_AT, 18),
                          f.read(shot, RATE_AT, 20), check)}

    def escape(self, program):
        """Ends the program with Escape; returns its exit status."""
        program.point_at(WIDTH - 10, HEIGHT - 5)
        program.key("Escape")
        return program.wait()
