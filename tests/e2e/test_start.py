"""Starts that end at once: an argument on the command line, and no font image."""

import re
import unittest

import harness


class StartTest(harness.ProgramTest):

    def test_any_argument_prints_the_banner_and_opens_no_window(self):
        # Without a display, a program that tried to open its window would report that
        # SDL failed instead of printing the banner alone.
        env = dict(self.x.env, SDL_VIDEODRIVER="x11")
        env.pop("DISPLAY")
        for args in (["x"], [""], ["-h", "--help"]):
            with self.subTest(args=args):
                p = self.start(*args, env=env)
                self.assertEqual(p.wait(), 1, p.outputs())
                self.assertRegex(p.stderr(), r"\Apondmice - [^\n]*\n\n\Z")
                self.assertEqual(p.stdout(), "")

    def test_missing_font_reports_and_destroys_view_then_display(self):
        p = self.start(with_font=False)
        self.assertEqual(p.wait(), 1, p.outputs())
        self.assertRegex(p.stderr(),
                         r"\AGraphicsError: Couldn't load font file font\.png: [^\n]*\n\Z")
        # The day counter fails half built: its base part is unwound, then the view and
        # the display go, in the reverse order of their creation.
        lines = p.stdout().split("\n")
        self.assertEqual(len(lines), 4, p.stdout())
        counter = re.fullmatch(r"~Displayable \(\) (0x[0-9a-f]+)", lines[0])
        view = re.fullmatch(r"~Displayable \(\) (0x[0-9a-f]+)", lines[1])
        self.assertTrue(counter and view, p.stdout())
        self.assertNotEqual(counter.group(1), view.group(1))
        self.assertEqual(lines[2:], ["~Display ()", ""])


if __name__ == "__main__":
    unittest.main()
