"""The window of the running program: its caption, size and picture, and the layout after
the window is resized."""

import unittest

import harness
from harness import WIDTH, HEIGHT, WHITE


class PictureTest(harness.ProgramTest):

    def test_window_shows_field_status_and_colour_disc(self):
        p = self.start_window()
        self.assertEqual(p.caption(), "pondmice")
        self.assertEqual(p.geometry(), (WIDTH, HEIGHT))
        shot = p.first
        self.assertEqual((shot.width, shot.height), (WIDTH, HEIGHT))

        status = self.read_status(shot)
        name = "first-frame"
        self.assertIsNotNone(status["day"], shot.note(name, status["texts"]))
        self.assertIsNotNone(status["population"], shot.note(name, status["texts"]))
        self.assertIsNotNone(status["rate"], shot.note(name, status["texts"]))
        self.assertIs(status["checked"], True, shot.note(name, status["texts"]))

        # 600 x 400 pixels for 100 x 75 cells: cells of 6 x 5 from (0, 12).
        problems, critters, shades = harness.field_problems(shot, 0, 12, 6, 5)
        self.assertEqual(problems, [], shot.note(name))
        self.assertGreaterEqual(critters, 10, shot.note(name, "critters seen on the field"))
        greens = [c for c in shades if c[1] > 0]
        self.assertGreaterEqual(len(greens), 3, shot.note(name, "food shades: %s" % shades))
        outside = harness.outside_problems(shot, (0, 12, 600, 375), [])
        self.assertEqual(outside, [], shot.note(name))

        problems, points = harness.disc_problems(shot)
        self.assertEqual(problems, [], shot.note(name))
        self.assertGreaterEqual(points, 1, shot.note(name, "critter points on the disc"))

    def test_day_counter_advances(self):
        p = self.start_window()
        first = self.read_status(p.first)["day"]
        later = p.wait_shot(lambda s: (self.read_status(s)["day"] or 0) > first,
                            what="a day after %d" % first)
        # The picture goes on being a proper frame as the days pass.
        problems, _, _ = harness.field_problems(later, 0, 12, 6, 5)
        self.assertEqual(problems, [], later.note("later-frame"))

    def test_resize_lays_the_field_out_for_the_new_size(self):
        p = self.start_window()
        # (window, view rectangle, cell size); None for a window too small for the field.
        cases = [
            ((700, 500), (0, 25, 700, 450), (7, 6)),
            ((800, 600), (0, 0, 800, 600), (8, 8)),
            ((100, 75), None, None),
            ((WIDTH, HEIGHT), (0, 12, 600, 375), (6, 5)),
        ]
        for size, view, cell in cases:
            with self.subTest(size=size):
                p.resize(*size)

                def laid_out(shot):
                    if (shot.width, shot.height) != size:
                        return False
                    if view is None:
                        return shot.pixel(size[0] - 1, size[1] - 1) == (0, 0, 255)
                    problems, critters, _ = harness.field_problems(shot, view[0], view[1],
                                                                   *cell)
                    # A window just resized is black until the next frame.
                    return not problems and critters >= 10

                shot = p.wait_shot(laid_out, what="the field laid out for %s" % (size,))
                name = "resized-%dx%d" % size
                self.assertEqual(p.geometry(), size)
                if view is None:
                    # The view paints the whole window blue; only glyphs lie on top.
                    others = {shot.pixel(x, y) for y in range(shot.height)
                              for x in range(shot.width)} - {(0, 0, 255), WHITE}
                    self.assertEqual(others, set(), shot.note(name))
                    continue
                texts = [(20, 20, 180, 89)]
                outside = harness.outside_problems(shot, view, texts)
                self.assertEqual(outside, [], shot.note(name))
                # The status column and the panel keep their places. Where the view leaves
                # the top of the day row uncovered, nothing erases the old digits there, so
                # that row is only read when the view lies under all of it.
                status = self.read_status(shot)
                readable = ["population", "rate"] + (["day"] if view[1] <= 20 else [])
                for figure in readable:
                    self.assertIsNotNone(status[figure], shot.note(name, status["texts"]))
                self.assertIs(status["checked"], True, shot.note(name, status["texts"]))
                self.assertEqual(harness.disc_problems(shot)[0], [], shot.note(name))
        # Ended by Escape, so that the sanitizer build's leak check runs: a widget that kept
        # its converted font on each resize leaked it.
        self.assertEqual(self.escape(p), 0, p.outputs())
        self.assertEqual(p.stderr(), "")


if __name__ == "__main__":
    unittest.main()
