"""pondmice-lab watch started paused, + and - between redraws, and where its window finds
the font: --font, else the installed and the build's data folders, then the working folder.
PONDMICE_EXE is pondmice-lab here."""

import os
import shutil
import tempfile
import time
import unittest

import harness


class WatchKeysTest(harness.ProgramTest):

    def wait_stderr(self, p, text, what):
        deadline = time.monotonic() + 20
        while text not in p.stderr():
            self.assertLess(time.monotonic(), deadline, "no " + what + p.outputs())
            time.sleep(0.05)

    def test_paused_start_then_space_and_the_redraw_keys(self):
        # No font in the working folder: the build's data folder has one.
        p = self.start("watch", "--seed", "5", "--paused", with_font=False)
        p.find_window()
        first = p.wait_shot(lambda s: self.read_status(s)["day"] is not None,
                            what="the day counter")
        status = self.read_status(first)
        self.assertEqual((status["day"], status["rate"]), (1, 0), status["texts"])
        self.assertEqual(self.still(p, 1.0), {1}, "a day passed while paused")

        p.point_at(300, 390)
        p.key("space")
        p.wait_shot(lambda s: (self.read_status(s)["day"] or 0) > 1, what="days after Space")
        # Each + takes the next step of 1, 2, 5, 10, ...; - goes back one.
        for key, days in (("plus", 2), ("plus", 5), ("plus", 10), ("minus", 5),
                          ("KP_Add", 10), ("KP_Subtract", 5)):
            p.key(key)
            self.wait_stderr(p, "pondmice-lab watch: %d days between redraws\n" % days,
                             "line for %s" % key)
        # Paused again, the rate reads 0, not the last figure.
        p.key("space")
        p.wait_shot(lambda s: self.read_status(s)["rate"] == 0 and len(self.still(p, 0.6)) == 1,
                    timeout=20, what="the paused window")

    def test_a_font_named_by_hand_is_the_one_read(self):
        folder = tempfile.mkdtemp(prefix="pondmice-watch-font-")
        self.addCleanup(shutil.rmtree, folder, True)
        missing = os.path.join(folder, "no-such-font.png")
        p = self.start("watch", "--seed", "5", "--font", missing, with_font=False)
        self.assertEqual(p.wait(), 1, p.outputs())
        self.assertIn("GraphicsError: ", p.stderr())
        self.assertIn(missing, p.stderr())


if __name__ == "__main__":
    unittest.main()
