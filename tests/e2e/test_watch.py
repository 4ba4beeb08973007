"""pondmice-lab watch: a saved world in the program's window, paused with Space, one day
at a time with N, saved with S, and a click on a critter that prints its genome. The figures
the window shows are checked against the same world run on headless from the same file.
PONDMICE_EXE is pondmice-lab here."""

import json
import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest

import harness

SAVED_DAYS = 1500


def lab(*args, cwd):
    return subprocess.run([harness.EXE, *args], cwd=cwd, stdin=subprocess.DEVNULL,
                          capture_output=True, timeout=300)


class WatchTest(harness.ProgramTest):

    def setUp(self):
        self.files = tempfile.mkdtemp(prefix="pondmice-watch-")
        self.addCleanup(shutil.rmtree, self.files, True)
        made = lab("run", "--seed", "17", "--days", str(SAVED_DAYS), "--save", "evolved.pmw",
                   cwd=self.files)
        self.assertEqual(made.returncode, 0, made.stderr)
        self.saved = os.path.join(self.files, "evolved.pmw")

    def headless(self, snapshot, days):
        """The population of the world in the file after the given number of days, run on
        without a window."""
        done = lab("run", "--load", snapshot, "--days", str(days), "--manifest", "m.json",
                   cwd=self.files)
        self.assertEqual(done.returncode, 0, done.stderr)
        with open(os.path.join(self.files, "m.json")) as f:
            manifest = json.load(f)
        return manifest["days"]["last"], manifest["final"]["population"]

    def test_pause_step_save_click_and_escape(self):
        p = self.start("watch", "--load", self.saved)
        p.find_window()
        first = p.wait_shot(lambda s: self.read_status(s)["day"] is not None,
                            what="the day counter")
        self.assertGreater(self.read_status(first)["day"], SAVED_DAYS,
                           "the window goes on from the saved day")
        self.assertIn("pondmice-lab watch: %s, day %d\n" % (self.saved, SAVED_DAYS + 1),
                      p.stderr())

        # Space pauses: the day shown stops.
        p.point_at(300, 390)
        p.key("space")
        p.wait_shot(lambda s: len(self.still(p, 0.6)) == 1, timeout=20, what="a still day")
        paused = p.shot()
        status = self.read_status(paused)
        day = status["day"]
        self.assertEqual(self.still(p, 1.0), {day}, "the day moved while paused")
        # What the counters show is the saved world on that day, run on without a window.
        self.assertEqual(self.headless(self.saved, day - SAVED_DAYS - 1),
                         (day, status["population"]))

        # N runs exactly one day.
        p.key("n")
        stepped = p.wait_shot(lambda s: self.read_status(s)["day"] == day + 1,
                              what="the day after N")
        day += 1
        self.assertEqual(self.still(p, 0.6), {day}, "N ran more than one day")
        population = self.read_status(stepped)["population"]
        self.assertEqual(self.headless(self.saved, day - SAVED_DAYS - 1), (day, population))

        # S writes a snapshot beside the loaded file, with the day in its name, that loads
        # into the world on the screen.
        p.key("s")
        written = os.path.join(self.files, "evolved-day%d.pmw" % day)
        deadline = time.monotonic() + 20
        while "saved " + written not in p.stderr():
            self.assertLess(time.monotonic(), deadline, "no snapshot saved" + p.outputs())
            time.sleep(0.05)
        self.assertEqual(self.headless(written, 0), (day, population))

        # A click on a critter prints its serial number, cell, energy, depth and listing.
        shot = p.shot()
        cell = harness.first_lab_critter(shot)
        self.assertIsNotNone(cell, "no critter outside the overlays" + shot.keep("critters"))
        cx, cy, x, y = cell
        p.click(x, y)
        pattern = (r"critter c\d+ at \(%d, %d\), energy -?\d+, depth \d+, (\d+) bytes\n"
                   r"((?:[0-9a-f]{4}:  .*\n)+)" % (cx, cy))
        deadline = time.monotonic() + 20
        while not re.search(pattern, p.stdout()):
            self.assertLess(time.monotonic(), deadline, "no listing for (%d, %d)" % (cx, cy) +
                            p.outputs())
            time.sleep(0.05)
        self.assertEqual(self.read_status(p.shot())["day"], day, "the click ran a day")

        self.assertEqual(self.escape(p), 0, p.outputs())
        harness.parse_teardown(p.stdout())

    def test_a_snapshot_of_a_snapshot_names_only_its_own_day(self):
        # the file loaded, and the name of the snapshot S writes beside it on some day
        cases = [
            ("evolved-day1500.pmw", r"evolved-day(\d+)\.pmw"),
            # A bare "-day" or one with more than digits after it is part of the name.
            ("evolved-day.pmw", r"evolved-day-day(\d+)\.pmw"),
            ("evolved-day15x.pmw", r"evolved-day15x-day(\d+)\.pmw"),
        ]
        for loaded, written in cases:
            with self.subTest(loaded):
                path = os.path.join(self.files, loaded)
                shutil.copy(self.saved, path)
                p = self.start("watch", "--load", path)
                p.find_window()
                p.wait_shot(lambda s: self.read_status(s)["day"] is not None,
                            what="the day counter")
                p.point_at(300, 390)
                p.key("s")
                deadline = time.monotonic() + 20
                while not re.search(r"pondmice-lab watch: saved .*\n", p.stderr()):
                    self.assertLess(time.monotonic(), deadline, "no snapshot saved" +
                                    p.outputs())
                    time.sleep(0.05)
                self.assertEqual(self.escape(p), 0, p.outputs())
                made = re.search(r"pondmice-lab watch: saved (.*)\n", p.stderr()).group(1)
                self.assertEqual(os.path.dirname(made), self.files)
                name = re.fullmatch(written, os.path.basename(made))
                self.assertIsNotNone(name, made)
                self.assertGreater(int(name.group(1)), SAVED_DAYS)
                self.assertTrue(os.path.isfile(made), made)


if __name__ == "__main__":
    unittest.main()
