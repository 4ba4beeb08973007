"""The dish's competition in headless Chromium: two genomes, frozen or pasted, as the only
founders of a fresh world of the page's parameters; the page's result is the number
pondmice-lab assay prints for the command the page shows, each lineage is drawn in its own
colour, one square a critter; the page at three screen sizes without a serious axe-core
finding in that state."""

import json
import os
import re
import shutil
import subprocess
import unittest

# First: it puts the browser's and the harness's folders on the path.
from test_dish import LAB, lab  # noqa: I100

import test_dish_lessons
from test_dish_lessons import SIZES, LessonsTest

# Eats four times, steps, divides, and goes round again.
WALKER = "ld r1, 2\neat\neat\neat\neat\nmove\ndiv\njmp r1\ninc\ninc\n"
# The walker with one think step more a round of its loop.
SLOWED = "ld r1, 2\neat\neat\neat\neat\nmove\ndiv\nadd none\njmp r1\ninc\ninc\n"
# Eats and walks but never divides.
LONER = "ld r1, 2\neat\nmove\njmp r1\ninc\ninc\n"

BLUE = (0x1f, 0x77, 0xb4)
ORANGE = (0xff, 0x7f, 0x0e)
# A small field on which the walker spreads in a few hundred days.
WORLD = "width=40&height=30&initial-food=60000&think-steps=2"


class CompetitionTest(LessonsTest):

    def assemble(self, listing):
        """The listing's genome in hex, as asm writes it."""
        done = subprocess.run([LAB, "asm"], input=listing.encode(), capture_output=True,
                              timeout=60)
        self.assertEqual(done.returncode, 0, done.stderr)
        return done.stdout.decode()

    def freeze(self, entries):
        """Puts (name, hex) entries in the page's freezer, for the next page opened."""
        self.js("localStorage.setItem('pondmice-dish-freezer', arguments[0])",
                json.dumps([{"name": n, "hex": h} for n, h in entries]))

    def compete(self, first, rival, seed, days):
        """Opens the competition, picks (a freezer index or a listing to paste) and runs it
        to its end; returns what the page made of it."""
        self.browser.driver.find_element("css selector", "#competition summary").click()
        for pick, paste, choice in (("competition-a", "competition-paste-a", first),
                                    ("competition-b", "competition-paste-b", rival)):
            if isinstance(choice, int):
                self.js("document.getElementById(arguments[0]).value = String(arguments[1])",
                        pick, choice)
            else:
                self.js("document.getElementById(arguments[0]).value = 'paste';"
                        "document.getElementById(arguments[1]).value = arguments[2]",
                        pick, paste, choice)
        self.js("document.getElementById('competition-seed').value = arguments[0];"
                "document.getElementById('competition-days').value = arguments[1]",
                str(seed), str(days))
        self.browser.wait(lambda: not self.js(
            "return document.getElementById('competition-go').disabled"), what="the button")
        self.click("competition-go")
        self.browser.wait(lambda: self.js("return window.dishCompetition"), timeout=120,
                          what="the competition's end")
        return self.js("""
            const c = window.dishCompetition;
            return {command: c.command, first: c.first, rival: c.rival, day: c.day,
                    size: c.size, reference: c.reference, fitness: c.fitness,
                    scale: c.scale, words: c.words,
                    shares: [c.shareA[c.shareA.length - 1], c.shareB[c.shareB.length - 1]],
                    points: c.days.length,
                    result: document.getElementById('competition-result').textContent,
                    refused: document.getElementById('competition-refused').textContent};""")

    def colours(self):
        """How many pixels of the field are blue and how many orange."""
        return self.js("""
            const canvas = document.getElementById('competition-field');
            const pixels = canvas.getContext('2d').getImageData(0, 0, canvas.width,
                                                                canvas.height).data;
            const count = {blue: 0, orange: 0};
            for (let i = 0; i < pixels.length; i += 4) {
                const rgb = [pixels[i], pixels[i + 1], pixels[i + 2]].join(',');
                if (rgb === arguments[0]) ++count.blue;
                if (rgb === arguments[1]) ++count.orange;
            }
            return count;""", ",".join(map(str, BLUE)), ",".join(map(str, ORANGE)))

    def lab_result(self, shown):
        """Runs the command the page shows on the genomes it shows; the lab's fitness line
        and its arena's sizes."""
        folder = os.path.join(self.work, "lab-competition")
        shutil.rmtree(folder, ignore_errors=True)
        os.makedirs(folder)
        command = shown["command"].split()
        self.assertEqual(command[:3], ["pondmice-lab", "assay", command[2]])
        files = {command[2]: shown["first"]["hex"], command[4]: shown["rival"]["hex"]}
        for name, text in files.items():
            with open(os.path.join(folder, name), "w") as f:
                f.write(text)
        args = [os.path.join(folder, a) if a in files else a for a in command[1:]]
        status, out, err = lab(*args)
        self.assertEqual(status, 0, err)
        text = out.decode()
        fitness = re.search(r"^fitness \(competition\): (-?\d+\.\d{4}),", text, re.M).group(1)
        row = re.search(r"^0 (\d+) (yes|no) \S+ \d+ (\d+) \d+ \d+ (\d+)$", text, re.M)
        return {"fitness": fitness, "seed": int(row.group(1)), "size": int(row.group(3)),
                "reference": int(row.group(4)), "out": text}


class DishCompetitionTest(CompetitionTest):

    def test_the_pages_result_is_the_labs_and_each_lineage_has_its_colour(self):
        walker = self.assemble(WALKER)
        slowed = self.assemble(SLOWED)
        cases = [
            # (name, freezer, first, rival, seed, days)
            ("frozen walker against the slowed copy", [("walker", walker), ("slowed", slowed)],
             0, 1, 11, 400),
            ("pasted slowed copy against the frozen walker", [("walker", walker)],
             SLOWED, 0, 8, 350),
            ("walker against a pasted loner", [("walker", walker)], 0, LONER, 4, 300),
        ]
        both = []  # the cases that ended with both lineages on the field
        for name, frozen, first, rival, seed, days in cases:
            with self.subTest(case=name):
                self.open("?seed=3&paused=1&" + WORLD)
                self.freeze(frozen)
                self.open("?seed=3&paused=1&" + WORLD)
                shown = self.compete(first, rival, seed, days)
                self.assertEqual(shown["refused"], "")
                self.assertEqual(shown["day"], days)
                self.assertIn("--arenas 1 --seed %d --days %d" % (seed, days), shown["command"])
                expected = self.lab_result(shown)
                self.assertEqual(expected["seed"], seed)
                self.assertEqual((shown["size"], shown["reference"]),
                                 (expected["size"], expected["reference"]), expected["out"])
                self.assertEqual("%.4f" % shown["fitness"], expected["fitness"])
                self.assertIn(" = %s after %d days" % (expected["fitness"], days),
                              shown["result"])
                self.assertTrue(shown["result"].startswith(
                    "%s against %s: " % (shown["first"]["name"], shown["rival"]["name"])))
                self.assertGreater(shown["points"], days // 2)
                # One square a critter of each lineage, in its colour.
                square = max(shown["scale"], 2) ** 2
                self.assertEqual(self.colours(), {"blue": shown["size"] * square,
                                                  "orange": shown["reference"] * square})
                self.assertGreater(shown["size"], 1)
                total = shown["size"] + shown["reference"]
                self.assertAlmostEqual(shown["shares"][0], shown["size"] / total)
                if shown["reference"] > 0:
                    both.append(name)
        self.assertIn("frozen walker against the slowed copy", both)

    def test_a_genome_it_cannot_read_is_refused_and_nothing_runs(self):
        self.open("?seed=3&paused=1&" + WORLD)
        self.browser.driver.find_element("css selector", "#competition summary").click()
        self.js("""
            document.getElementById('competition-a').value = 'paste';
            document.getElementById('competition-b').value = 'paste';
            document.getElementById('competition-paste-a').value = '0f 0';
            document.getElementById('competition-paste-b').value = '';
            document.getElementById('competition-days').value = '0';""")
        self.browser.wait(lambda: not self.js(
            "return document.getElementById('competition-go').disabled"), what="the button")
        self.click("competition-go")
        refused = self.js("return document.getElementById('competition-refused').textContent")
        self.assertEqual(refused.split("\n"), [
            "the first genome: neither hex (byte 3: a lone hex digit; bytes are two digits) "
            "nor a listing (line 1: unknown instruction '0f 0')",
            "its rival: choose a frozen genome or paste one",
            "days: give a whole number from 1 to 1000000"])
        self.assertIsNone(self.js("return window.dishCompetition"))


class DishCompetitionLayoutTest(CompetitionTest):
    # The layout test's screens and checks, borrowed without its own test.
    size = test_dish_lessons.DishLayoutTest.size
    tearDown = test_dish_lessons.DishLayoutTest.tearDown
    axe = test_dish_lessons.DishLayoutTest.axe
    layout_faults = test_dish_lessons.DishLayoutTest.layout_faults

    def test_the_competition_fits_each_screen_and_axe_finds_no_serious_fault(self):
        slowed = self.assemble(SLOWED)
        for width, height in SIZES:
            with self.subTest(size=(width, height)):
                self.size(width, height)
                self.open("?seed=3&paused=1&" + WORLD)
                self.freeze([("slowed", slowed)])
                self.open("?seed=3&paused=1&" + WORLD)
                self.compete(WALKER, 0, 5, 200)
                self.assertEqual(self.layout_faults(), [])
                self.assertEqual(self.axe(), [])


if __name__ == "__main__":
    unittest.main()
