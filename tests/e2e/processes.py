"""The processes of an end-to-end test: a private X server with its own display, and the
program in it, given real input through xdotool and always stopped."""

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

from images import Shot
from window import EXE, EXPECT_SDL, FONT


_libc = ctypes.CDLL("libc.so.6", use_errno=True)
_PR_SET_PDEATHSIG = 1


def _die_with_parent(sig):
    # A harness killed by the CTest timeout must not leave X servers or programs behind.
    def hook():
        _libc.prctl(_PR_SET_PDEATHSIG, sig)
    return hook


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
