"""The dish's inspector and freezer in headless Chromium: a clicked critter's genome and
next turn are what pondmice-lab disasm and trace give for it; a genome frozen in the page
and added on a day gives the world of run --add-genome-at-day."""

import json
import os
import subprocess
import unittest

# First: it puts the browser's and the harness's folders on the path.
from test_dish import DishTest, lab  # noqa: I100

import harness

WALKER = "ld r1, 3\neat\nmove\njmp r1\n"


def lab_input(text, *args):
    done = subprocess.run([os.environ["PONDMICE_LAB"]] + list(args), input=text.encode(),
                          capture_output=True, timeout=60)
    return done.returncode, done.stdout.decode(), done.stderr.decode()


class DishCrittersTest(DishTest):

    def setUp(self):
        # Each test starts with an empty freezer.
        self.open("?seed=1&paused=1")
        self.js("localStorage.clear()")

    def a_critter(self):
        """The first cell from the top left whose pixel is not food, outside the overlays:
        (column, row, x, y)."""
        cell = harness.first_lab_critter(self.browser.shot())
        if cell is None:
            self.fail("no critter outside the overlays")
        return cell

    def steps(self, count):
        self.js("for (let i = 0; i < arguments[0]; ++i) document.getElementById('step').click();",
                count)

    def test_a_clicked_critter_shows_the_labs_listing_and_trace(self):
        self.open("?seed=4242&stopday=301")
        self.wait_day(lambda day: day == 301, "the stop day")
        cx, cy, x, y = self.a_critter()
        self.browser.canvas_point(x, y)
        critter = self.browser.wait(lambda: self.js("return window.dishCritter"),
                                    what="the inspector")
        summary = self.js("return document.getElementById('critter-summary').textContent")
        self.assertRegex(summary, r"^critter c%d at \(%d, %d\), energy -?\d+, depth \d+, "
                                  r"256 bytes$" % (critter["serial"], cx, cy))
        status, listing, err = lab_input(critter["hex"], "disasm")
        self.assertEqual(status, 0, err)
        self.assertEqual(self.js("return document.getElementById('critter-listing')"
                                 ".textContent"), listing)

        # The next turn, as pondmice-lab trace takes it in a snapshot of this moment; looking
        # changed nothing, so the snapshot is of the world as it was.
        saved = self.download("download-snapshot")
        status, out, err = lab("trace", "--load", saved, "--critter", "c%d" % critter["serial"])
        self.assertEqual(status, 0, err)
        lines = out.decode().splitlines()
        self.assertEqual(lines[1], "turn 1")
        shown = self.js("return document.getElementById('critter-trace').textContent")
        self.assertEqual(shown.splitlines(), lines[2:])
        on = self.lab_csv("--load", saved, "--days", "200", "--every", "100").splitlines()
        unbroken = self.lab_csv("--seed", "4242", "--days", "500", "--every", "100").splitlines()
        self.assertEqual(on[1:], unbroken[4:])

        # Its genome goes into the freezer under a name that says where it came from.
        self.click("freeze-critter")
        frozen = self.js("return JSON.parse(localStorage.getItem('pondmice-dish-freezer'))")
        self.assertEqual(frozen, [{"name": "c%d of seed 4242, day 301" % critter["serial"],
                                   "hex": critter["hex"]}])

    def test_a_frozen_genome_added_on_a_day_is_the_labs_add_genome_at_day(self):
        path = os.path.join(self.work, "walker.hex")
        status, hex_text, err = lab_input(WALKER, "asm")
        self.assertEqual(status, 0, err)
        with open(path, "w") as f:
            f.write(hex_text)

        self.open("?seed=3&paused=1&every=50")
        self.browser.driver.find_element("id", "paste").send_keys(WALKER)
        self.browser.driver.find_element("id", "paste-name").send_keys("walker")
        self.click("freeze-paste")
        # Kept in the browser: there after a reload, with its listing.
        self.open("?seed=3&paused=1&every=50")
        names = self.js("return [...document.querySelectorAll('.frozen-name')]"
                        ".map(e => e.textContent.trim())")
        self.assertEqual(names, ["walker"])
        _, listing, _ = lab_input(hex_text, "disasm")
        self.assertEqual(self.js("return document.querySelector('.frozen-genome pre')"
                                 ".textContent"), listing)

        self.steps(119)
        self.assertEqual(self.status()["day"], 120)
        population = self.status()["population"]
        self.js("document.querySelector('.frozen-join').click()")
        self.assertEqual(self.status()["population"], population + 1)
        self.assertEqual(self.js("return document.getElementById('freezer-refused')"
                                 ".textContent"), "")
        self.steps(181)
        self.assertEqual(self.status()["day"], 301)
        _, page = self.download_csv()
        self.assertEqual(page, self.lab_csv("--seed", "3", "--days", "300", "--every", "50",
                                            "--add-genome-at-day", "120", path))

    def test_the_longest_genome_pasted_reaches_the_program_and_a_longer_paste_is_refused(self):
        # A paste of 0.9 M characters overran the program's stack, and every call after it
        # failed with no message.
        mostBytes = self.js("return window.dishParameters.find("
                            "p => p.option === 'genome-length').max")
        self.open("?seed=1&paused=1&genome-length=%d" % mostBytes)
        limit = self.js("return Module._dish_paste_limit()")
        # The listing of the longest genome a world allows: about 1.9 M characters.
        genome = bytes(range(1, 33)) * (mostBytes // 32)
        _, listing, _ = lab_input(genome.hex(), "disasm")
        self.assertGreater(len(listing), 1500000)
        self.assertLess(len(listing), limit)
        # One line: a textarea of a million lines takes the browser seconds a frame.
        too_long = "0" * (limit + 1)
        refusal = ("a paste of %d characters is longer than any genome's text: the longest "
                   "genome a world allows, %d bytes, has a listing of %d characters at most" %
                   (len(too_long), mostBytes, limit))
        # (pasted text, the genome Add to the world and Freeze take, or the refusal of both)
        for text, taken, refused in ((listing, genome, ""), (too_long, None, refusal)):
            with self.subTest(len(text)):
                self.js("localStorage.clear()")
                self.js("document.getElementById('paste').value = arguments[0]", text)
                population = self.status()["population"]
                self.click("join-paste")
                self.assertEqual(self.js("return document.getElementById('freezer-refused')"
                                         ".textContent"), refused)
                self.assertEqual(self.status()["population"], population + (refused == ""))
                self.click("freeze-paste")
                self.assertEqual(self.js("return document.getElementById('freezer-refused')"
                                         ".textContent"), refused)
                stored = self.js("return JSON.parse(localStorage.getItem("
                                 "'pondmice-dish-freezer'))")
                self.assertEqual(stored and ["".join(e["hex"].split()) for e in stored],
                                 taken and [taken.hex()])
                # The program goes on answering: a day, and a small genome.
                day = self.status()["day"]
                self.click("step")
                self.assertEqual(self.status()["day"], day + 1)
                population = self.status()["population"]
                self.js("document.getElementById('paste').value = arguments[0]", WALKER)
                self.click("join-paste")
                self.assertEqual(self.status()["population"], population + 1)
                self.assertEqual(self.js("return window.dishErrors"), [])

    def test_bad_entries_of_the_freezer_are_skipped_and_reported(self):
        # An entry of the wrong shape in the browser's storage stopped the page at every
        # load until the storage was cleared.
        _, hex_text, _ = lab_input(WALKER, "asm")
        good = {"name": "walker", "hex": hex_text}
        limit = self.js("return Module._dish_paste_limit()")
        # (what the storage holds, the names shown, the lines reporting what was left out)
        cases = [
            ([good, 42, None, [1], {"name": 7, "hex": hex_text}, {"name": "no genome"},
              {"name": "bad", "hex": "zz"}, {"name": "n" * 201, "hex": hex_text},
              {"name": "huge", "hex": "0" * (limit + 1)}, dict(good, name="again")],
             ["walker", "again"],
             ["entry 2 of the freezer is not an object with a name and a genome, left out",
              "entry 3 of the freezer is not an object with a name and a genome, left out",
              "entry 4 of the freezer is not an object with a name and a genome, left out",
              "entry 5 of the freezer has no name, left out",
              "entry 6 of the freezer has no genome, left out",
              "entry 7 of the freezer has no genome the program reads: neither hex (byte 0: "
              "'z' is not a hex digit) nor a listing (line 1",
              "entry 8 of the freezer has a name longer than 200 characters, left out",
              "entry 9 of the freezer has a genome longer than any world's, left out"]),
            ("[not json", [], ["the freezer's storage is not JSON, left out: "]),
            ({"name": "walker", "hex": hex_text}, [],
             ["the freezer's storage is not a list, left out"]),
        ]
        for stored, names, skipped in cases:
            with self.subTest(skipped[0]):
                text = stored if isinstance(stored, str) else json.dumps(stored)
                self.js("localStorage.setItem('pondmice-dish-freezer', arguments[0])", text)
                self.open("?seed=3&paused=1")
                self.assertEqual(self.js("return [...document.querySelectorAll('.frozen-name')]"
                                         ".map(e => e.textContent.trim())"), names)
                shown = self.js("return window.dishFreezerSkipped")
                self.assertEqual(len(shown), len(skipped), shown)
                for line, start in zip(shown, skipped):
                    self.assertTrue(line.startswith(start), (line, start))
                self.assertEqual(self.js("return document.getElementById('freezer-skipped')"
                                         ".textContent"), "\n".join(shown))
                # The good entries work as ever; a change to the freezer keeps them alone.
                if names:
                    population = self.status()["population"]
                    self.js("document.querySelector('.frozen-join').click()")
                    self.assertEqual(self.status()["population"], population + 1)
                self.browser.driver.find_element("id", "paste").send_keys(WALKER)
                self.click("freeze-paste")
                kept = self.js("return JSON.parse(localStorage.getItem('pondmice-dish-freezer'))")
                self.assertEqual([e["name"] for e in kept], names + ["genome %d" % (len(names) + 1)])
                self.assertEqual(self.js("return window.dishFreezerSkipped"), [])

    def test_a_paste_that_is_no_genome_is_refused(self):
        # (pasted text, the start of the refusal)
        cases = [
            ("0f 0", "neither hex (byte 3: a lone hex digit"),
            ("jump far\n", "neither hex (byte 0: 'j' is not a hex digit) nor a listing (line 1"),
        ]
        for text, start in cases:
            with self.subTest(text):
                paste = self.browser.driver.find_element("id", "paste")
                paste.clear()
                paste.send_keys(text)
                population = self.status()["population"]
                self.click("join-paste")
                message = self.js("return document.getElementById('freezer-refused')"
                                  ".textContent")
                self.assertTrue(message.startswith(start), message)
                self.assertEqual(self.status()["population"], population)
                self.click("freeze-paste")
                self.assertEqual(self.js("return localStorage.getItem('pondmice-dish-freezer')"),
                                 None)


if __name__ == "__main__":
    unittest.main()
