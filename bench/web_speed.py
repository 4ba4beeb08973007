#!/usr/bin/python3
"""How many days a second pondmice runs in headless Chromium beside the desktop program.

The same seed runs to the same stop day in four or six ways: the page of the browser build
(served from 127.0.0.1) and the desktop program in a private Xvfb, on the classic SDL 1.2
and, when present, on sdl12-compat; each once with "draw every day" ticked, as it starts,
and once unticked by a click on the box as the start day shows. Each run's days/s is the
days from the start day to the stop day over the time between them, both read off the
picture the program draws, in the same way for the page and the window:

- ticked, every day is drawn: the start is the first picture showing a day at or past the
  start day;
- unticked, the program draws only as its days/s figure updates, about once a second, and
  the last day drawn ticked stays on the screen until then: the start is that picture;
- the end is the stop day's picture, which the program draws as the world stops.

A picture's moment is when the program put it on the canvas (the page notes the time of
each putImageData) or, in the window, halfway between the screenshot that first shows it
and the one before (ticked, the moment of the shot: it changes every day); each figure is
printed with the share of its time that this leaves open. Only the status column is read,
so that the screenshots cost the program little. Prints figures and the sizes of the
browser build's files; asserts no speed.
"""

import argparse
import base64
import os
import re
import signal
import struct
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "tests", "web"))
import harness  # noqa: E402
import processes  # noqa: E402
import browser  # noqa: E402
from harness import CHECK_AT, CHECK_LABEL, CHECK_SIZE, DAY_AT, GLYPH_H  # noqa: E402

SDL12_COMPAT_DIR = "/usr/lib/x86_64-linux-gnu/sdl12-compat"
BROWSER_TARGET = 3000  # days/s, ticked, in the browser
UNTICKED_SHARE_TARGET = 0.8  # the page unticked over the desktop (classic SDL) unticked
DAY_DIGITS = 12
# The part of the picture read: the day counter down to the check box.
CORNER = (DAY_AT[0], DAY_AT[1], CHECK_SIZE[0], CHECK_AT[1] + GLYPH_H - DAY_AT[1])


class Failure(RuntimeError):
    pass


def read_corner(font, shot, origin):
    """(day or None, box ticked: True, False or None) from a shot whose pixel (0, 0) is the
    program's pixel origin."""
    ox, oy = origin
    day = re.match(r"day:(\d+)", font.read(shot, (DAY_AT[0] - ox, DAY_AT[1] - oy),
                                           DAY_DIGITS))
    check = font.read(shot, (CHECK_AT[0] - ox, CHECK_AT[1] - oy), 2 + len(CHECK_LABEL))
    box = None
    if check[1:] == " " + CHECK_LABEL and check[0] in "\x01\x02":
        box = check[0] == "\x02"
    return (int(day.group(1)) if day else None), box


class Watch:
    """The screenshots of one run. capture() returns (moment taken, moment the picture was
    put, or None when unknown, day, box); each change of the day or the box is kept as a
    frame: (moment it appeared, how far off that may be, moment taken, day, box)."""

    def __init__(self, capture, interval, timeout):
        self.capture = capture
        self.interval = interval
        self.timeout = timeout
        self.frames = []
        self.last = None
        self.last_at = None
        self.polls = 0
        self.started = time.monotonic()

    def poll(self):
        at, put, day, box = self.capture()
        self.polls += 1
        before = self.last_at if self.last_at is not None else at
        self.last_at = at
        if day is None:
            return None
        if not self.frames or (day, box) != self.frames[-1][3:]:
            if put is None:
                self.frames.append(((before + at) / 2, (at - before) / 2, at, day, box))
            else:
                self.frames.append((put, 0.0, at, day, box))
        self.last = (at, day, box)
        return self.last

    def until(self, accept, what):
        deadline = time.monotonic() + self.timeout
        while True:
            seen = self.poll()
            if seen and accept(seen):
                return seen
            if time.monotonic() > deadline:
                raise Failure("timed out after %d s waiting for %s; last read %s" %
                              (self.timeout, what, self.last))
            if self.interval:
                time.sleep(self.interval)

    def resolution(self):
        return (time.monotonic() - self.started) / max(1, self.polls)


class Result:
    def __init__(self, first, last, seconds, error, note, resolution):
        self.first, self.last, self.seconds, self.error = first, last, seconds, error
        self.note, self.resolution = note, resolution
        self.rate = (last - first) / seconds


def measure(watch, click, ticked, start_day, stop_day, exact):
    """Drives one run to the stop day; times the days from about the start day to it.

    click() starts the click and returns something to wait on (join()), so that the shots
    go on meanwhile where they can. exact: the capture gives each picture's moment."""
    watch.until(lambda s: s[2] is True, "the ticked box at the start")
    watch.until(lambda s: s[1] >= start_day, "day %d" % start_day)
    first = watch.frames[-1]
    day = first[3]
    if day >= stop_day:
        raise Failure("the first day seen from %d on was already %d" % (start_day, day))
    # Ticked, the picture changes every day: unless its moment is known, the moment of the
    # shot is the best one.
    start, start_error = (first[0], first[1]) if exact else (first[2], 0.0)
    note = "ticked throughout"
    if not ticked:
        clicked_at = time.monotonic()
        clicking = click()
        watch.until(lambda s: s[2] is False, "the empty box")
        clicking.join()
        last_ticked = [f for f in watch.frames if f[4] is True][-1]
        day = last_ticked[3]
        start, start_error = last_ticked[0], last_ticked[1]
        note = "clicked at day %d, last drawn ticked day %d" % (first[3], day)
        if last_ticked[2] < clicked_at:
            # The figure updated before the click was through: the frame left by the click
            # went unseen, and the days drawn ticked after the last shot count as unticked.
            note += ", the next shot showed the update"
        if day >= stop_day:
            raise Failure("the click took effect only at day %d, not before the stop day" %
                          day)
    watch.until(lambda s: s[1] >= stop_day, "stop day %d" % stop_day)
    end = next(f for f in watch.frames if f[3] >= stop_day)
    return Result(day, end[3], end[0] - start, start_error + end[1], note,
                  watch.resolution())


class Done:
    def join(self):
        pass


class InThread:
    """Runs a call beside the shots; join() waits for it and raises what it raised."""

    def __init__(self, call):
        self.error = None

        def run():
            try:
                call()
            except BaseException as e:  # handed to join()
                self.error = e
        self.thread = threading.Thread(target=run, daemon=True)
        self.thread.start()

    def join(self):
        self.thread.join()
        if self.error is not None:
            raise self.error


# ---------------------------------------------------------------------------------------
# The page

# Notes the moment of each change of the canvas (Emscripten's SDL puts the whole screen
# surface on it as the program unlocks it).
NOTE_PUTS = """
    if (!window.benchPut) {
        const put = CanvasRenderingContext2D.prototype.putImageData;
        CanvasRenderingContext2D.prototype.putImageData = function () {
            const r = put.apply(this, arguments);
            window.benchPut = performance.now();
            return r;
        };
        window.benchPut = performance.now();
    }"""


def page_capture(page, font):
    x, y, w, h = CORNER
    script = """
        const d = document.getElementById('canvas').getContext('2d')
            .getImageData(%d, %d, %d, %d).data;
        return [performance.now(), window.benchPut, btoa(String.fromCharCode.apply(null, d))];
        """ % (x, y, w, h)
    offset = []  # the page's clock minus time.monotonic(), in seconds

    def capture():
        t0 = time.monotonic()
        now, put, data = page.js(script)
        t1 = time.monotonic()
        if not offset:
            offset.append(now / 1000 - (t0 + t1) / 2)
        rgba = base64.b64decode(data)
        rgb = bytearray(3 * w * h)
        rgb[0::3], rgb[1::3], rgb[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
        day, box = read_corner(font, harness.Shot(w, h, bytes(rgb)), (x, y))
        # Both moments on the page's clock, so that they compare exactly.
        return now / 1000 - offset[0], put / 1000 - offset[0], day, box
    return capture


def page_click(page):
    """Clicks the box through the DevTools protocol: one round trip, where the ActionChains
    of browser.canvas_point take some 0.3 s, in which the page is not looked at."""
    left, top, width = page.js("const r = document.getElementById('canvas')"
                               ".getBoundingClientRect(); return [r.left, r.top, r.width];")
    scale = width / harness.WIDTH
    at = {"x": left + (CHECK_AT[0] + 3.5) * scale, "y": top + (CHECK_AT[1] + 3.5) * scale,
          "button": "left", "clickCount": 1}
    for kind in ("mousePressed", "mouseReleased"):
        page.driver.execute_cdp_cmd("Input.dispatchMouseEvent", dict(at, type=kind))
    return Done()


def run_page(page, server, font, seed, ticked, args):
    page.open(server.url + "?seed=%d&stopday=%d" % (seed, args.to_day))
    page.js(NOTE_PUTS)
    watch = Watch(page_capture(page, font), args.interval, args.timeout)
    try:
        return measure(watch, lambda: page_click(page), ticked, args.from_day, args.to_day,
                       exact=True)
    finally:
        status = page.js("return window.pondmiceStatus")
        errors = page.output()[1]
        if status is not None or errors:
            print("  the page's program ended with status %s: %s" % (status, errors))


# ---------------------------------------------------------------------------------------
# The desktop program


def corner_shot(conn, window):
    """The status column of the window, by one GetImage of that rectangle alone: a whole
    window's shot moves 25 times the pixels, and the X server that sends them is the one
    the program draws through."""
    x, y, w, h = CORNER
    taken_from = time.monotonic()
    reply = conn._request(struct.pack("<BBHIhhHHI", 73, 2, 5, window, x, y, w, h,
                                      0xFFFFFFFF))
    taken_to = time.monotonic()
    # The pixel format is the one Program.shot checked: 32 bits, blue first.
    data = reply[32:32 + 4 * w * h]
    rgb = bytearray(3 * w * h)
    rgb[0::3], rgb[1::3], rgb[2::3] = data[2::4], data[1::4], data[0::4]
    return harness.Shot(w, h, bytes(rgb), taken_from, taken_to)


def run_native(x, font, seed, ticked, args, compat):
    env = dict(x.env, PONDMICE_SEED=str(seed), PONDMICE_STOP_DAY=str(args.to_day))
    if compat:
        env["LD_LIBRARY_PATH"] = SDL12_COMPAT_DIR
    # Program.find_window checks that the program mapped the SDL asked for.
    # The process driver reads these from its own module.
    harness.EXPECT_SDL = processes.EXPECT_SDL = "compat" if compat else "classic"
    x.wait_no_window()
    program = harness.Program(x, env=env, time_limit=args.timeout * 3)
    try:
        program.find_window()
        program.shot()  # opens the connection and checks the pixel format

        def capture():
            if not program.running():
                raise Failure("the program has ended" + program.outputs())
            try:
                shot = corner_shot(program.conn, program.window)
            except (harness.XError, OSError) as e:
                raise Failure("screenshot failed: %s" % e)
            day, box = read_corner(font, shot, CORNER[:2])
            return (shot.taken_from + shot.taken_to) / 2, None, day, box

        def click():
            return InThread(lambda: program.click(CHECK_AT[0] + 3, CHECK_AT[1] + 3))
        watch = Watch(capture, args.interval, args.timeout)
        try:
            return measure(watch, click, ticked, args.from_day, args.to_day, exact=False)
        except AssertionError as e:  # the harness's own failures
            raise Failure(str(e))
    finally:
        program.close()


# ---------------------------------------------------------------------------------------


def file_sizes(web_dir):
    names = [("pondmice.wasm", "WebAssembly"), ("pondmice.js", "JavaScript"),
             ("pondmice.data", "font data"), ("pondmice-data.js", "font data's loader"),
             ("index.html", "page")]
    return [(name, what, os.path.getsize(os.path.join(web_dir, name))) for name, what in names]


def parse_args():
    p = argparse.ArgumentParser(
        description="Days/s of pondmice in headless Chromium and on the desktop, with "
                    "\"draw every day\" ticked and unticked, for the same seed and days; and "
                    "the sizes of the browser build's files. Prints figures, asserts no "
                    "speed.")
    p.add_argument("--seed", type=int, default=1, help="the world's seed (default 1)")
    p.add_argument("--from-day", type=int, default=2000, metavar="A",
                   help="the day timing starts at (default 2000)")
    p.add_argument("--to-day", type=int, default=12000, metavar="B",
                   help="the stop day, where timing ends (default 12000)")
    p.add_argument("--web-dir", default=os.path.join(ROOT, "build-web", "web"),
                   help="the browser build's folder (default build-web/web)")
    p.add_argument("--exe", default=os.path.join(ROOT, "build", "src", "app", "pondmice"),
                   help="the desktop program (default build/src/app/pondmice)")
    p.add_argument("--font", default=os.path.join(ROOT, "data", "font.png"),
                   help="the font image, for the desktop program and to read the figures")
    p.add_argument("--compat", choices=("auto", "yes", "no"), default="auto",
                   help="also run the desktop program on sdl12-compat (default: when "
                        "installed)")
    p.add_argument("--interval", type=float, default=0.002,
                   help="seconds between screenshots (default 0.002)")
    p.add_argument("--timeout", type=int, default=120,
                   help="seconds a run may take (default 120)")
    args = p.parse_args()
    if not 1 <= args.from_day < args.to_day:
        p.error("the days must satisfy 1 <= A < B")
    return args


def main():
    args = parse_args()
    for path in (os.path.join(args.web_dir, "pondmice.wasm"), args.exe, args.font):
        if not os.path.exists(path):
            sys.exit("web_speed: %s is missing: build it first (make build, make web)" % path)
    compat = args.compat == "yes" or (
        args.compat == "auto" and os.path.exists(os.path.join(SDL12_COMPAT_DIR,
                                                              "libSDL-1.2.so.0")))
    harness.EXE = processes.EXE = os.path.abspath(args.exe)
    harness.FONT = processes.FONT = os.path.abspath(args.font)
    font = harness.Font(harness.FONT)

    # An interrupted run still ends everything it started.
    def stop(signum, frame):
        raise SystemExit(128 + signum)
    for sig in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop)

    load = os.getloadavg()
    print("pondmice days/s, seed %d, from day %d to stop day %d; load average %.2f %.2f "
          "%.2f on %d cores" % (args.seed, args.from_day, args.to_day, load[0], load[1],
                                load[2], os.cpu_count()))
    rows = []  # (name, {ticked: result or error})
    server = page = x = None
    try:
        server = browser.Server(os.path.abspath(args.web_dir))
        page = browser.Browser()
        results = {}
        for ticked in (True, False):
            try:
                results[ticked] = run_page(page, server, font, args.seed, ticked, args)
            except Failure as e:
                results[ticked] = str(e)
        rows.append(("browser, headless Chromium", results))
        page.quit()
        page = None
        server.stop()
        server = None

        x = harness.XServer()
        for name, on_compat in [("desktop, classic SDL 1.2", False)] + (
                [("desktop, sdl12-compat", True)] if compat else []):
            results = {}
            for ticked in (True, False):
                try:
                    results[ticked] = run_native(x, font, args.seed, ticked, args, on_compat)
                except Failure as e:
                    results[ticked] = str(e)
            rows.append((name, results))
    finally:
        if page is not None:
            page.quit()
        if server is not None:
            server.stop()
        if x is not None:
            x.stop()

    print()
    print("%-28s %14s %14s" % ("days/s", "ticked", "unticked"))
    for name, results in rows:
        cells = ["%14.0f" % results[t].rate if isinstance(results[t], Result) else
                 "%14s" % "failed" for t in (True, False)]
        print("%-28s %s %s" % (name, cells[0], cells[1]))
    print()
    for name, results in rows:
        for t in (True, False):
            r = results[t]
            label = "%s, %s:" % (name, "ticked" if t else "unticked")
            if isinstance(r, Result):
                print("  %-40s days %d-%d in %.3f s, +-%.1f%% (%s; a shot every %.0f ms)" %
                      (label, r.first, r.last, r.seconds, 100 * r.error / r.seconds, r.note,
                       1000 * r.resolution))
            else:
                print("  %-40s failed: %s" % (label, r))
    short = [r.seconds for _, results in rows for r in results.values()
             if isinstance(r, Result) and r.seconds < 1]
    if short:
        print("  (%d runs took under a second, so their figures are rough: a later --to-day "
              "times more days)" % len(short))
    print()
    ticked_page = rows[0][1][True]
    if isinstance(ticked_page, Result):
        print("browser, ticked: %.0f days/s, %s the %d days/s target" %
              (ticked_page.rate, "reaches" if ticked_page.rate >= BROWSER_TARGET else
               "does NOT reach", BROWSER_TARGET))
    else:
        print("browser, ticked: not measured, so the %d days/s target is not judged" %
              BROWSER_TARGET)
    unticked_page = rows[0][1][False]
    unticked_desktop = rows[1][1][False] if len(rows) > 1 else None
    if isinstance(unticked_page, Result) and isinstance(unticked_desktop, Result):
        share = unticked_page.rate / unticked_desktop.rate
        print("browser, unticked: %.2f of the desktop's, %s the %.2f target" %
              (share, "reaches" if share >= UNTICKED_SHARE_TARGET else "does NOT reach",
               UNTICKED_SHARE_TARGET))
    else:
        print("browser, unticked: not measured beside the desktop, so the %.2f target is not "
              "judged" % UNTICKED_SHARE_TARGET)
    print()
    print("sizes in %s:" % os.path.abspath(args.web_dir))
    for name, what, size in file_sizes(args.web_dir):
        print("  %-18s %-20s %9d bytes" % (name, what, size))
    load = os.getloadavg()
    print("load average at the end %.2f %.2f %.2f" % load)
    failed = any(not isinstance(r, Result) for _, results in rows for r in results.values())
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
