"""Real mouse and keyboard input: the "draw every day" check box, what it does to the
redraw rhythm, and Escape with the teardown it starts."""

import os
import time
import unittest

import harness
from harness import CHECK_AT, CHECK_SIZE

# A press writes "event!" and "BUTTONDOWN " without a line end; the release that follows
# writes "event!" on the same line. Pointer motion over the box adds whole "event!" lines.
CLICK = r"(?:event!\n)*event!\nBUTTONDOWN event!\n"


class CheckBoxTest(harness.ProgramTest):

    def box_shows(self, checked):
        return lambda shot: self.read_status(shot)["checked"] is checked

    def days_seen(self, program, seconds):
        """Screenshots for the given time: a list of (shot, day shown)."""
        seen = []
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            shot = program.shot()
            seen.append((shot, self.read_status(shot)["day"]))
        return seen

    def test_click_toggles_and_sets_the_redraw_rhythm(self):
        p = self.start_window()
        x, y = CHECK_AT
        w, h = CHECK_SIZE

        # Presses just outside the box's text, on a counter and on the field change nothing.
        for px, py in ((x + w, y + 6), (x + 30, y + h), (x + 10, 27), (400, 300)):
            p.click(px, py)
        p.click(x + w - 1, y + h - 1)
        p.wait_shot(self.box_shows(False), what="the empty box after a click")

        # Unchecked, the window is redrawn only with the rate, so two changes of the day
        # shown are a second apart: count from the start of the screenshot before the first
        # change to the end of the one after the second. The margin is for a frame that
        # reaches a busy X server late.
        seen = self.days_seen(p, 3.5)
        changes = [i for i in range(1, len(seen)) if seen[i][1] != seen[i - 1][1]]
        self.assertGreaterEqual(len(changes), 1, "the figures stopped refreshing")
        for a, b in zip(changes, changes[1:]):
            span = seen[b][0].taken_to - seen[a - 1][0].taken_from
            self.assertGreaterEqual(span, 0.8, "day changed twice within %.2f s (%s)" %
                                    (span, [d for _, d in seen[max(0, a - 2):b + 2]]))
        self.assertTrue(all(self.read_status(s)["checked"] is False for s, _ in seen))

        p.click(x + 1, y + 1)
        p.wait_shot(self.box_shows(True), what="the ticked box after a second click")
        # Checked again, the window is redrawn every day: the day shown changes twice
        # within less time than the rate update needs for one change.
        seen = self.days_seen(p, 2.0)
        changes = [i for i in range(1, len(seen)) if seen[i][1] != seen[i - 1][1]]
        spans = [seen[b][0].taken_to - seen[a - 1][0].taken_from
                 for a, b in zip(changes, changes[1:])]
        self.assertTrue(any(span < 0.8 for span in spans),
                        "no redraw between rate updates (%s)" % [d for _, d in seen[:40]])

        self.assertEqual(self.escape(p), 0, p.outputs())
        events, fields = harness.parse_teardown(p.stdout())
        self.assertRegex(events, r"\A(?:%s){2}\Z" % CLICK)
        self.assertEqual(fields["checked"], "1")
        self.assertEqual(fields["box"], "\x02")

    def test_motion_over_the_box_writes_events_but_does_not_toggle(self):
        p = self.start_window()
        x, y = CHECK_AT
        for dx in (5, 30, 60, 90):
            p.point_at(x + dx, y + 7)
        p.point_at(400, 300)
        # Let a few redraws pass, then the box must still be ticked.
        day = self.read_status(p.first)["day"]
        shot = p.wait_shot(lambda s: (self.read_status(s)["day"] or 0) > day + 2,
                           what="later days")
        self.assertIs(self.read_status(shot)["checked"], True)
        self.assertEqual(self.escape(p), 0, p.outputs())
        events, fields = harness.parse_teardown(p.stdout())
        self.assertRegex(events, r"\A(?:event!\n)+\Z")
        self.assertLessEqual(events.count("\n"), 4)
        self.assertEqual(fields["checked"], "1")


class EscapeTest(harness.ProgramTest):

    def test_other_keys_do_nothing_and_escape_ends_with_the_teardown_lines(self):
        p = self.start_window()
        p.point_at(harness.WIDTH - 10, harness.HEIGHT - 5)
        for key in ("a", "space", "Return"):
            p.key(key)
        day = self.read_status(p.first)["day"]
        last = p.wait_shot(lambda s: (self.read_status(s)["day"] or 0) > day,
                           what="days after the keys")
        self.assertTrue(p.running())
        shown = self.read_status(last)

        self.assertEqual(self.escape(p), 0, p.outputs())
        self.assertEqual(p.stderr(), "")
        events, fields = harness.parse_teardown(p.stdout())
        self.assertEqual(events, "")
        self.assertEqual(os.listdir(p.workdir), ["font.png"], "the program wrote files")
        self.assertEqual((fields["checked"], fields["box"]), ("1", "\x02"))
        # The counters end with what the world reached, at least what was last seen.
        self.assertGreaterEqual(int(fields["day_n"]), shown["day"])
        self.assertGreaterEqual(int(fields["population_n"]), 0)
        self.assertGreaterEqual(int(fields["rate_n"]), 0)


if __name__ == "__main__":
    unittest.main()
