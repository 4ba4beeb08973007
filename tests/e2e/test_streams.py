"""The program with its standard streams closed or gone, on a hung-up terminal and with no
display: it goes on working and ends as it should."""

import os
import signal
import time
import unittest

import harness
from harness import CHECK_AT, CHECK_SIZE

CLICK = r"(?:event!\n)*event!\nBUTTONDOWN event!\n"


def unused_display():
    """An X display name on which no server listens here."""
    n = 4917
    while os.path.exists("/tmp/.X11-unix/X%d" % n) or os.path.exists("/tmp/.X%d-lock" % n):
        n += 1
    return ":%d" % n


class StreamsTest(harness.ProgramTest):

    def click_then_escape(self, **streams):
        """Window, a click on the box that must show, Escape; returns the program."""
        p = self.start_window(**streams)
        x, y = CHECK_AT
        p.click(x + 1, y + 1)
        p.wait_shot(lambda s: self.read_status(s)["checked"] is False,
                    what="the empty box after a click")
        day = self.read_status(p.wait_shot(lambda s: self.read_status(s)["day"] is not None,
                                           what="the day"))["day"]
        # The world goes on after the trace line of the click was written.
        p.wait_shot(lambda s: (self.read_status(s)["day"] or 0) > day, what="later days")
        # A closed stream is /dev/null for the whole run, never a connection or a file the
        # libraries opened later: nothing is written to standard error while the window is
        # up, so only the descriptor itself shows whose it is.
        for fd, name in ((1, "stdout"), (2, "stderr")):
            if streams.get(name) == "closed":
                self.assertEqual(os.readlink("/proc/%d/fd/%d" % (p.pid, fd)), "/dev/null",
                                 "descriptor %d" % fd)
        self.assertEqual(self.escape(p), 0, p.outputs())
        return p

    def test_standard_output_closed(self):
        # The X connection took descriptor 1 and the trace lines went into it.
        p = self.click_then_escape(stdout="closed")
        self.assertEqual(p.stderr(), "")

    def test_standard_error_closed(self):
        p = self.click_then_escape(stderr="closed")
        events, fields = harness.parse_teardown(p.stdout())
        self.assertRegex(events, r"\A%s\Z" % CLICK)
        self.assertEqual(fields["checked"], "0")

    def test_standard_output_a_pipe_without_reader(self):
        # The first trace line killed the program with SIGPIPE.
        p = self.click_then_escape(stdout="gone")
        self.assertEqual(p.stderr(), "")

    def test_hangup_ends_like_closing_the_window(self):
        p = self.start_window()
        os.kill(p.pid, signal.SIGHUP)
        self.assertEqual(p.wait(), 0, p.outputs())
        self.assertEqual(p.stderr(), "")
        events, fields = harness.parse_teardown(p.stdout())
        self.assertEqual(events, "")
        self.assertEqual(fields["checked"], "1")

    def test_no_screen_driver_is_an_error_with_sdls_reason(self):
        # SDL fell back to painting the terminal as text, or to no screen at all; and the
        # advice to set DISPLAY once stood in for SDL's reason even with DISPLAY set.
        advice = ("No screen to show a window on; set DISPLAY to an X display, or "
                  "SDL_VIDEODRIVER to the SDL video driver to use (%s)")
        # The classic SDL is tried driver by driver, sdl12-compat with one list.
        classic = "; ".join("%s: No available video device" % driver
                            for driver in ("x11", "fbcon", "directfb"))
        cases = [
            # name, environment set, advice given, sdl12-compat's reason
            ("no screen named", {}, True, "x11,KMSDRM not available"),
            ("an X display without a server", {"DISPLAY": unused_display()}, False,
             "x11,KMSDRM not available"),
            ("a Wayland display without a compositor",
             {"WAYLAND_DISPLAY": "pondmice-nowhere", "XDG_RUNTIME_DIR": self.x.dir}, False,
             "x11,wayland,KMSDRM not available"),
        ]
        for name, settings, advised, compat in cases:
            with self.subTest(name):
                env = dict(self.x.env)
                for unset in ("DISPLAY", "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR",
                              "SDL_VIDEODRIVER"):
                    env.pop(unset, None)
                env.update(settings)
                p = self.start(env=env)
                self.assertEqual(p.wait(), 1, p.outputs())
                reason = compat if harness.EXPECT_SDL == "compat" else classic
                if advised:
                    reason = advice % reason
                self.assertEqual(p.stderr(),
                                 "GraphicsError: Couldn't initialize SDL: %s\n" % reason)
                self.assertEqual(p.stdout(), "")

    def test_a_chosen_driver_is_taken_even_without_a_screen(self):
        env = dict(self.x.env, SDL_VIDEODRIVER="dummy")
        env.pop("DISPLAY")
        p = self.start(env=env)
        # It runs with no window; the hang-up ends it.
        time.sleep(1.5)
        self.assertTrue(p.running(), p.outputs())
        os.kill(p.pid, signal.SIGHUP)
        self.assertEqual(p.wait(), 0, p.outputs())
        self.assertEqual(p.stderr(), "")
        harness.parse_teardown(p.stdout())


if __name__ == "__main__":
    unittest.main()
