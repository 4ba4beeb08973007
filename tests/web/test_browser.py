"""The program in headless Chromium: the page around it, the same picture as the desktop
window for the same seed and day, the check box and Escape, and the font's errors."""

import os
import re
import shutil
import sys
import time
import unittest

import browser
import harness

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import builds  # noqa: E402
from harness import CHECK_AT, RATE_AT, GLYPH_W, GLYPH_H

SEED = 4242
# A world that stays near 50 to 150 critters for its first 100,000 days, so that the days/s
# ticked and unticked are measured on worlds of the same size.
SMALL_WORLD_SEED = 4
STOP_DAY = 300
# Far enough that the ticked page, at a few thousand days a second, is still short of it when
# the box is clicked, and near enough that the unticked page reaches it in seconds.
UNTICKED_STOP_DAY = 60000
# What the page's loop posts to itself for each frame that does not wait for the refresh.
IMMEDIATE_FRAME = "setimmediate"
# The days/s digits: they follow "days/second:" and differ between any two runs.
RATE_DIGITS = (RATE_AT[0] + GLYPH_W * len("days/second:"), RATE_AT[1], GLYPH_W * 10, GLYPH_H)
CLICK = re.compile(r"(?:event!\n)*event!\nBUTTONDOWN event!\n")


class PageTest(unittest.TestCase):
    """One server and one browser for the class; each test opens its own page."""

    font_bytes = browser.KEEP  # the built font package

    @classmethod
    def setUpClass(cls):
        if not browser.WEB_DIR:
            raise unittest.SkipTest("PONDMICE_WEB_DIR is not set")
        if not os.path.exists(os.path.join(browser.WEB_DIR, "pondmice.wasm")):
            raise AssertionError("no browser build in %s: run make web" % browser.WEB_DIR)
        cls.site = browser.copy_site(cls.font_bytes)
        cls.server = browser.Server(cls.site)
        cls.browser = browser.Browser()
        cls.font = harness.Font(harness.FONT)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()
        shutil.rmtree(cls.site, ignore_errors=True)

    def open(self, query=""):
        del self.server.requests[:]
        self.browser.open(self.server.url + query)

    def status(self, shot):
        return harness.ProgramTest.read_status(self, shot)

    def wait_status(self, accept, what, timeout=30):
        """Reads the canvas until accept(status) holds; returns (shot, status)."""
        last = [None]

        def check():
            shot = self.browser.shot()
            status = self.status(shot)
            last[0] = status["texts"]
            return accept(status) and (shot, status)
        try:
            return self.browser.wait(check, timeout=timeout, what=what)
        except AssertionError as e:
            raise AssertionError("%s; the canvas last read %s; the program wrote %s" %
                                 (e, last[0], self.browser.output()))

    def severe_console(self):
        return [m for level, m in self.browser.read_console() if level == "SEVERE"]


class RunningPageTest(PageTest):

    def test_page_seed_title_and_requests(self):
        # Every file is asked for, not taken from what the earlier tests left in the cache.
        self.browser.driver.execute_cdp_cmd("Network.clearBrowserCache", {})
        self.open("?seed=%d" % SEED)
        self.wait_status(lambda s: (s["day"] or 0) >= 1, "the first frame")
        js = self.browser.js
        # The title is the program's caption.
        self.assertEqual(js("return document.title"), "pondmice")
        self.assertEqual(js("return getComputedStyle(document.body).backgroundColor"),
                         "rgb(0, 0, 0)")
        self.assertEqual(js("return getComputedStyle(document.getElementById('canvas'))"
                            ".imageRendering"), "pixelated")
        # The canvas fills the window's width or its height above the bar, in its own
        # proportions.
        w, h = js("const r = document.getElementById('canvas').getBoundingClientRect();"
                  "return [r.width, r.height];")
        inner_w, inner_h, bar = js("return [innerWidth, innerHeight, "
                                   "document.getElementById('bar').offsetHeight];")
        self.assertAlmostEqual(w / h, 1.5, delta=0.01)
        self.assertLessEqual(w, inner_w + 0.5)
        self.assertLessEqual(h, inner_h - bar + 0.5)
        self.assertTrue(abs(w - inner_w) <= 1 or abs(h - (inner_h - bar)) <= 1,
                        (w, h, inner_w, inner_h, bar))
        self.assertEqual(js("return document.getElementById('seed').textContent"), str(SEED))
        self.assertTrue(js("return document.getElementById('link').href")
                        .endswith("?seed=%d" % SEED))
        self.assertTrue(js("return document.getElementById('ended').hidden"))
        self.assertEqual(self.browser.output(), [[], []])

        paths = sorted(p.split("?")[0] for p, _ in self.server.requests)
        self.assertEqual(paths, ["/", "/pondmice-data.js", "/pondmice.data", "/pondmice.js",
                                 "/pondmice.wasm"])
        self.assertEqual([c for _, c in self.server.requests], [200] * 5, self.server.requests)
        self.assertEqual(self.severe_console(), [])

    def test_a_page_without_seed_takes_the_clock(self):
        before = int(time.time())
        self.open()
        self.wait_status(lambda s: (s["day"] or 0) >= 1, "the first frame")
        seed = int(self.browser.js("return document.getElementById('seed').textContent"))
        self.assertTrue(before <= seed <= int(time.time()), seed)

    def test_a_bad_seed_is_refused_with_the_reason(self):
        self.open("?seed=twelve")
        self.browser.wait(lambda: self.browser.js("return window.pondmiceStatus") is not None,
                          what="the program to end")
        self.assertEqual(self.browser.js("return window.pondmiceStatus"), 1)
        message = ('pondmice: PONDMICE_SEED must be a whole number from 0 to 4294967295, '
                   'not "twelve"')
        self.assertEqual(self.browser.output(), [[], [message]])
        self.assertIn(message, self.browser.js("return document.getElementById('errors')"
                                               ".textContent"))

    def test_click_raises_the_rate_and_escape_ends_with_every_destructor(self):
        self.open("?seed=%d" % SMALL_WORLD_SEED)
        # Ticked, every day is drawn; the second rate update is a whole second of days.
        _, ticked = self.wait_status(lambda s: (s["day"] or 0) > 0 and (s["rate"] or 0) > 0,
                                     "a measured rate with the box ticked")
        self.assertIs(ticked["checked"], True)

        x, y = CHECK_AT
        self.browser.canvas_point(x + 3, y + 3)
        self.browser.wait(lambda: CLICK.search("\n".join(self.browser.output()[0]) + "\n"),
                          what="the click's trace lines")
        # The trace lines reach the console too.
        console = [m for _, m in self.browser.read_console()]
        self.assertTrue(any('"BUTTONDOWN event!"' in m for m in console), console[-5:])

        # Unchecked, the window is drawn only at a rate update: the first shows the empty
        # box and the second the days of a whole second without drawing.
        _, first = self.wait_status(lambda s: s["checked"] is False, "the empty box")
        _, unticked = self.wait_status(
            lambda s: s["checked"] is False and s["day"] != first["day"], "the next rate")
        self.assertGreater(unticked["rate"], 2 * ticked["rate"], (ticked, unticked))
        print("\ndays/s in the browser, seed %d: ticked %d, unticked %d (day %d)" %
              (SMALL_WORLD_SEED, ticked["rate"], unticked["rate"], unticked["day"]))

        self.browser.key(browser.ESCAPE)
        self.browser.wait(lambda: self.browser.js("return window.pondmiceStatus") is not None,
                          what="the program to end")
        self.assertEqual(self.browser.js("return window.pondmiceStatus"), 0)
        out, err = self.browser.output()
        self.assertEqual(err, [])
        _, fields = harness.parse_teardown("\n".join(out) + "\n")
        self.assertEqual(fields["checked"], "0")
        self.assertEqual(fields["box"], "\x01")
        self.assertTrue(self.browser.driver.find_element("id", "ended").is_displayed())
        self.assertEqual(self.browser.js(
            "return document.getElementById('ended-text').textContent"), "pondmice has ended.")
        # The world stands still: the last frame stays.
        frozen = self.browser.shot()
        time.sleep(0.3)
        self.assertEqual(self.browser.shot().rgb, frozen.rgb)
        self.assertEqual(self.severe_console(), [])

        # A new world, from the button: a fresh page with another seed.
        self.browser.driver.find_element("id", "new-world").click()
        self.browser.wait(lambda: self.browser.js(
            "return document.getElementById('seed').textContent") not in
            ("", str(SMALL_WORLD_SEED)),
            what="a page with a new seed")
        self.wait_status(lambda s: (s["day"] or 0) >= 1, "the new world's first frame")
        self.assertFalse(self.browser.driver.find_element("id", "ended").is_displayed())

    def test_unticked_frames_follow_each_other_and_a_stopped_world_waits(self):
        self.open("?seed=%d&stopday=%d" % (SMALL_WORLD_SEED, UNTICKED_STOP_DAY))
        self.wait_status(lambda s: (s["day"] or 0) > 0, "the first frame")
        js = self.browser.js
        js("window.immediateFrames = 0; addEventListener('message', e => {"
           " if (e.data === '%s') ++window.immediateFrames; });" % IMMEDIATE_FRAME)

        def frames():
            return js("return window.immediateFrames")
        # Ticked, each frame waits for the screen's refresh.
        time.sleep(0.5)
        self.assertEqual(frames(), 0)

        x, y = CHECK_AT
        self.browser.canvas_point(x + 3, y + 3)
        self.wait_status(lambda s: s["checked"] is False, "the empty box")
        # Some 28 ms each, the days to the stop day take dozens of frames (five even at the
        # cap of passes a frame); three are enough to show it.
        self.browser.wait(lambda: frames() >= 3, what="unticked frames one after another")

        # At the stop day there are no days to run, and the page waits for the refresh
        # again rather than spinning.
        self.wait_status(lambda s: s["day"] == UNTICKED_STOP_DAY, "day %d" % UNTICKED_STOP_DAY,
                         timeout=60)
        time.sleep(0.3)
        at_stop = frames()
        time.sleep(1.0)
        self.assertLessEqual(frames() - at_stop, 1, "frames after the stop day")
        self.assertEqual(self.status(self.browser.shot())["day"], UNTICKED_STOP_DAY)
        self.assertEqual(self.severe_console(), [])


class SameAsDesktopTest(PageTest):

    def stale(self):
        """Which of the two programs compared is older than the sources, if either."""
        return builds.stale([harness.EXE, os.path.join(browser.WEB_DIR, "pondmice.wasm")])

    def test_canvas_at_the_stop_day_is_the_desktop_window(self):
        # The desktop program, stopped at the same day of the same seed.
        x = harness.XServer()
        self.addCleanup(x.stop)
        env = dict(x.env, PONDMICE_SEED=str(SEED), PONDMICE_STOP_DAY=str(STOP_DAY))
        program = harness.Program(x, env=env)
        self.addCleanup(program.close)
        program.find_window()
        native = program.wait_shot(lambda s: self.status(s)["day"] == STOP_DAY, timeout=60,
                                   what="day %d" % STOP_DAY)

        self.open("?seed=%d&stopday=%d" % (SEED, STOP_DAY))
        canvas, status = self.wait_status(lambda s: s["day"] == STOP_DAY, "day %d" % STOP_DAY,
                                          timeout=60)
        # Stopped: the day stays.
        time.sleep(0.5)
        canvas = self.browser.shot()
        self.assertEqual(self.status(canvas)["day"], STOP_DAY)

        self.assertEqual((canvas.width, canvas.height), (native.width, native.height))
        mx, my, mw, mh = RATE_DIGITS
        differences = []
        for y in range(native.height):
            for x_ in range(native.width):
                if mx <= x_ < mx + mw and my <= y < my + mh:
                    continue
                if canvas.pixel(x_, y) != native.pixel(x_, y):
                    differences.append((x_, y, canvas.pixel(x_, y), native.pixel(x_, y)))
        note = ""
        if differences:
            note = canvas.keep("canvas-day-%d" % STOP_DAY) + native.keep(
                "desktop-day-%d" % STOP_DAY) + self.stale()
        self.assertEqual(len(differences), 0, "%d pixels differ, first %s%s" %
                         (len(differences), differences[:5], note))
        self.assertEqual(self.status(canvas)["texts"][:2], self.status(native)["texts"][:2])

        # Both end with Escape and the same trace lines, addresses apart.
        self.browser.key(browser.ESCAPE)
        self.browser.wait(lambda: self.browser.js("return window.pondmiceStatus") == 0,
                          what="the page's program to end")
        program.point_at(harness.WIDTH - 10, harness.HEIGHT - 5)
        program.key("Escape")
        self.assertEqual(program.wait(), 0)

        def plain(text):
            text = re.sub(r"0x[0-9a-f]+", "ADDR", text)
            return re.sub(r"days/second:(\"?, ?)?\d+", r"days/second:\1N", text)
        page = "\n".join(self.browser.output()[0]) + "\n"
        harness.parse_teardown(page)
        self.assertEqual(plain(page), plain(program.stdout()), self.stale())


def damaged_image_data(png):
    """The PNG with the start of its compressed image data overwritten: every chunk whole,
    the image's size as before, the pixels beyond decoding."""
    at = 8
    while at < len(png):
        length = int.from_bytes(png[at:at + 4], "big")
        if png[at + 4:at + 8] == b"IDAT":
            data = at + 8
            return png[:data] + b"\xff" * min(16, length) + png[data + min(16, length):]
        at += 12 + length
    raise ValueError("no IDAT chunk")


class FontErrorTest(PageTest):
    """Each page gets its own font package; the class's default is the built one."""

    def run_with_font(self, font_bytes):
        site = browser.copy_site(font_bytes)
        self.addCleanup(shutil.rmtree, site, True)
        server = browser.Server(site)
        self.addCleanup(server.stop)
        self.browser.open(server.url + "?seed=1")
        self.browser.wait(lambda: self.browser.js("return window.pondmiceStatus") is not None,
                          what="the program to end")
        return server

    def test_each_bad_font_says_why_on_the_page_and_in_the_console(self):
        with open(harness.FONT, "rb") as f:
            good = f.read()
        cases = [
            ("no font.png", None, "No such file or directory"),
            ("not an image", b"this is not a picture\n" * 4,
             "Not an image format SDL_image recognises"),
            ("a PNG whose image data is damaged", damaged_image_data(good),
             "Couldn't decode the image (bad zlib header)"),
            ("a PNG cut short", good[:200], "The PNG file is cut short"),
            ("an empty file", b"", "The file is empty"),
        ]
        for name, data, reason in cases:
            with self.subTest(name):
                server = self.run_with_font(data)
                message = "GraphicsError: Couldn't load font file font.png: " + reason
                self.assertEqual(self.browser.js("return window.pondmiceStatus"), 1)
                out, err = self.browser.output()
                self.assertEqual(err, [message])
                self.assertEqual(self.browser.js(
                    "return document.getElementById('errors').textContent"), message + "\n")
                self.assertTrue(self.browser.driver.find_element("id", "ended").is_displayed())
                self.assertTrue(self.browser.driver.find_element("id", "errors").is_displayed())
                # The window, the world and the view were made, and are taken down.
                self.assertEqual(len(out), 3, out)
                self.assertTrue(out[0].startswith("~Displayable () "), out)
                self.assertTrue(out[1].startswith("~Displayable () "), out)
                self.assertEqual(out[2], "~Display ()")
                self.assertIn(message, "\n".join(self.severe_console()))
                self.assertTrue(all(c in (200, 304) for _, c in server.requests),
                                server.requests)


if __name__ == "__main__":
    unittest.main()
