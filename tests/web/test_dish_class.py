"""The dish as a class meets it, in headless Chromium: the guide to what the page shows, each
control's help on hover, focus and tap, labels and the keyboard; graphs with axis titles,
labels that fit, the row under the pointer, gaps for empty cells, drawn before the first
row and saved as PNG; the founders on a paused plate, starting the world again, the
inspected critter ringed on the field, and a snapshot's own parameters."""

import os
import struct
import unittest

from selenium.webdriver.common.action_chains import ActionChains
from selenium.webdriver.common.keys import Keys

# First: it puts the browser's and the harness's folders on the path.
from test_dish import DishTest, csv_rows, lab  # noqa: I100

import harness


def browser_dir():
    """The folder of the page's build."""
    import browser
    return browser.WEB_DIR


def png_size(path):
    """The width and height of a PNG file; fails on any other file."""
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        raise AssertionError("%s is not a PNG" % path)
    return struct.unpack(">II", head[16:24])


class DishGuideTest(DishTest):

    def test_a_new_visitor_first_sees_what_the_page_shows(self):
        self.open("?seed=3&paused=1&min-population=80")
        guide = self.browser.driver.find_element("id", "guide")
        self.assertTrue(guide.get_attribute("open"))
        # In the first screen, beside or under the field, without scrolling.
        top = self.js("return arguments[0].getBoundingClientRect().top", guide)
        self.assertLess(top, self.js("return window.innerHeight"))
        text = guide.text
        for words in ("Critters", "Green is food", "Lanes", "The grey disc",
                      "related critters wear related colours", "Top-ups", "Click a critter"):
            self.assertIn(words, text)
        # The top-up's number is this world's, not the default.
        self.assertIn("while fewer than 80 critters live", text)

    def hint_of(self, element):
        hint = self.js("return document.getElementById(arguments[0]"
                       ".getAttribute('aria-describedby')).textContent", element)
        return " ".join(hint.split())

    def tip(self):
        return self.js("const t = document.getElementById('tip');"
                       "return t.hidden ? null : t.textContent")

    def test_every_control_explains_itself_on_hover_focus_and_tap(self):
        self.open("?seed=3&paused=1")
        controls = self.browser.driver.find_elements("css selector",
                                                     "#controls [aria-describedby]")
        ids = [c.get_attribute("id") for c in controls]
        for wanted in ("pause", "step", "speed", "restart", "new-world", "download-csv",
                       "download-snapshot", "open-snapshot", "link", "seed-box"):
            self.assertIn(wanted, ids)
        # Beyond the controls' row too: the inspector's, the freezer's, the graphs' and the
        # panel's (opened, and a critter looked at, so that each shows).
        self.click("look-next")
        self.browser.driver.find_element("css selector", "#parameters summary").click()
        others = [e for e in self.browser.driver.find_elements("css selector",
                                                               "[aria-describedby^='help-']")
                  if e not in controls]
        self.assertEqual(sorted(e.get_attribute("id") for e in others),
                         sorted(["look-previous", "look-next", "freeze-critter", "freeze-paste",
                                 "join-paste", "chart-column", "apply", "environment",
                                 "environment-file"]))
        for control in controls + others:
            name = control.get_attribute("id")
            with self.subTest(name):
                hint = self.hint_of(control)
                self.assertGreater(len(hint), 20, hint)
                self.js("arguments[0].scrollIntoView({block: 'center'})", control)
                ActionChains(self.browser.driver).move_to_element(control).perform()
                self.assertEqual(self.tip(), hint)
                ActionChains(self.browser.driver).move_to_element(
                    self.browser.driver.find_element("id", "guide")).perform()
                self.assertIsNone(self.tip())
        # By keyboard: the focused control's tip, gone with Escape.
        self.js("document.getElementById('restart').focus()")
        self.assertEqual(self.tip(), self.hint_of(
            self.browser.driver.find_element("id", "restart")))
        self.browser.key(Keys.ESCAPE)
        self.assertIsNone(self.tip())
        # A tap on "?" shows every control's words under the controls, and again hides them.
        hints = self.browser.driver.find_elements("css selector", "#controls .hint")
        self.assertFalse(any(h.is_displayed() for h in hints))
        self.click("explain")
        self.assertTrue(all(h.is_displayed() for h in hints))
        self.assertEqual(self.js("return document.getElementById('explain')"
                                 ".getAttribute('aria-pressed')"), "true")
        self.click("explain")
        self.assertFalse(any(h.is_displayed() for h in hints))

    def test_every_field_has_a_label_and_every_button_a_name(self):
        self.open("?seed=3&paused=1")
        unnamed = self.js("""
            const named = (e) => (e.labels && e.labels.length > 0) ||
                e.getAttribute('aria-label') || e.getAttribute('aria-labelledby');
            return [...document.querySelectorAll('input, select, textarea')]
                .filter((e) => !named(e)).map((e) => e.id || e.outerHTML);""")
        self.assertEqual(unnamed, [])
        nameless = self.js("""
            return [...document.querySelectorAll('button')]
                .filter((b) => !b.textContent.trim() && !b.getAttribute('aria-label'))
                .map((b) => b.outerHTML);""")
        self.assertEqual(nameless, [])

    def test_the_keyboard_reaches_and_presses_the_controls(self):
        self.open("?seed=3&paused=1")
        self.js("document.activeElement && document.activeElement.blur()")
        # Tab from the top of the page comes first to Resume, then to Step.
        self.browser.key(Keys.TAB)
        self.assertEqual(self.js("return document.activeElement.id"), "pause")
        self.browser.key(Keys.TAB)
        self.assertEqual(self.js("return document.activeElement.id"), "step")
        day = self.status()["day"]
        self.browser.key(Keys.ENTER)
        self.assertEqual(self.status()["day"], day + 1)
        ActionChains(self.browser.driver).key_down(Keys.SHIFT).send_keys(Keys.TAB).key_up(
            Keys.SHIFT).perform()
        self.assertEqual(self.js("return document.activeElement.id"), "pause")
        self.browser.key(Keys.SPACE)
        self.assertFalse(self.status()["paused"])
        self.browser.key(Keys.SPACE)
        self.assertTrue(self.status()["paused"])
        # Critters looked at one after another without the pointer, each ringed on the field
        # as a click on it would: the next, the one after, and back.
        self.js("document.getElementById('look-next').focus()")
        seen = []
        for button in ("look-next", "look-next", "look-previous"):
            self.js("document.getElementById(arguments[0]).focus()", button)
            self.js("window.dishCritter = null")
            self.browser.key(Keys.ENTER)
            critter = self.browser.wait(lambda: self.js("return window.dishCritter"),
                                        what="a critter in the inspector")
            box = self.js("return Module.ccall('dish_critter_box', 'string', ['number'], "
                          "[arguments[0]])", critter["serial"])
            self.assertEqual(self.js("return window.dishMarked"),
                             [int(v) for v in box.split(",")])
            seen.append(critter["serial"])
        self.assertEqual(seen[2], seen[0])
        self.assertNotEqual(seen[0], seen[1])
        # Looked at by keyboard, a critter is the one a click on its cell shows.
        x, y, w, h = self.js("return window.dishMarked")
        self.js("window.dishCritter = null; document.getElementById('canvas').scrollIntoView()")
        self.browser.canvas_point(x + w // 2, y + h // 2)
        self.assertEqual(self.browser.wait(lambda: self.js("return window.dishCritter"),
                                           what="the click")["serial"], seen[-1])

        # The parameters panel opens from the keyboard, its fields reached by Tab.
        self.js("document.querySelector('#parameters summary').focus()")
        self.browser.key(Keys.ENTER)
        self.assertTrue(self.js("return document.getElementById('parameters').open"))
        self.browser.key(Keys.TAB)
        self.assertEqual(self.js("return document.activeElement.id"), "p-width")


    def axe(self):
        """What axe-core finds in the page as it stands: [(rule, impact, [targets])] of the
        serious and critical kinds. The checker is the one npm put beside the page's build
        (its test dependency); the page itself never loads it."""
        path = os.path.join(os.path.dirname(os.path.abspath(browser_dir())), "dish-npm",
                            "node_modules", "axe-core", "axe.min.js")
        with open(path) as f:
            self.js(f.read())
        found = self.browser.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']})
                .then((r) => done(r.violations.map((v) => [v.id, v.impact,
                                                           v.nodes.map((n) => n.target)])))
                .catch((e) => done([['axe failed', String(e), []]]));""")
        return [v for v in found if v[1] in ("serious", "critical")]

    def test_axe_finds_no_serious_violation(self):
        self.open("?seed=4242&stopday=301")
        self.wait_day(lambda day: day == 301, "the stop day")
        self.assertEqual(self.axe(), [])
        # With the inspector, the freezer, the help, the parameters and a refusal shown.
        cell = harness.first_lab_critter(self.browser.shot())
        self.browser.canvas_point(cell[2], cell[3])
        self.browser.wait(lambda: self.js("return window.dishCritter"), what="the inspector")
        self.click("freeze-critter")
        self.click("explain")
        self.browser.driver.find_element("css selector", "#parameters summary").click()
        field = self.browser.driver.find_element("id", "p-mutations")
        field.clear()
        field.send_keys("lots")
        self.click("apply")
        self.assertEqual(self.axe(), [])


class DishGraphsTest(DishTest):

    def graph_list(self):
        return self.js("return window.dishGraphs()")

    def test_axes_have_titles_with_units_and_labels_that_are_never_cut(self):
        # The food axis's labels had a fixed room, and "1,500,000" showed as ",500,000".
        self.open("?seed=6&width=300&height=200&initial-food=1500000&every=50&stopday=301")
        self.wait_day(lambda day: day == 301, "the stop day")
        titles = {"population": "critters", "food": "food units on the field",
                  "births and deaths": "critters in each 50 days",
                  "chosen: distinct_genomes": "different genomes"}
        self.browser.wait(lambda: self.js("return window.dishRows") == 6, what="the rows")
        graphs = self.browser.wait(
            lambda: all(g["axes"][1]["values"] and len(g["data"][0]) == 6
                        for g in self.graph_list()) and self.graph_list(),
            what="the graphs' labels")
        self.assertEqual({g["title"]: g["axes"][1]["label"] for g in graphs}, titles)
        widest = 0
        for g in graphs:
            self.assertEqual(g["axes"][0]["label"], "day", g["title"])
            axis = g["axes"][1]
            widths = self.js("""
                const ctx = document.createElement('canvas').getContext('2d');
                ctx.font = arguments[1];
                return arguments[0].map((v) => ctx.measureText(v).width);""",
                             axis["values"], axis["font"])
            for value, width in zip(axis["values"], widths):
                self.assertLessEqual(width + axis["ticks"] + 4, axis["room"],
                                     (g["title"], value, axis))
            widest = max(widest, max(len(v) for v in axis["values"]))
        self.assertGreaterEqual(widest, len("1,500,000"))

    def legend_values(self, title):
        """The legend's values of a graph, the day first, as the page shows them."""
        return self.js("""
            const holder = [...document.querySelectorAll('#charts .chart')]
                .find((c) => c.dataset.title === arguments[0]);
            return [...holder.querySelectorAll('.u-legend .u-value')]
                .map((e) => e.textContent);""", title)

    def point_at(self, title, fraction):
        """Moves the pointer over a graph's plot, at this fraction of its width."""
        over = self.browser.driver.find_element(
            "css selector", ".chart[data-title='%s'] .u-over" % title)
        width = self.js("return arguments[0].getBoundingClientRect().width", over)
        ActionChains(self.browser.driver).move_to_element_with_offset(
            over, int(width * (fraction - 0.5)), 0).perform()

    def test_the_legend_shows_the_row_under_the_pointer_and_else_the_latest(self):
        # The legends read "--" unless the pointer was over the graph.
        self.open("?seed=4242&stopday=601")
        self.wait_day(lambda day: day == 601, "the stop day")
        _, page = self.download_csv()
        header, rows = csv_rows(page)
        self.assertEqual(len(rows), 6)
        at = header.index("population")

        def shown(row):
            return ["{:,}".format(int(row[0])), "{:,}".format(int(row[at]))]

        self.assertEqual(self.legend_values("population"), shown(rows[-1]))
        for fraction, row in ((0.01, rows[0]), (0.41, rows[2]), (0.99, rows[-1])):
            with self.subTest(fraction):
                self.point_at("population", fraction)
                self.browser.wait(lambda: self.legend_values("population") == shown(row),
                                  what="the legend of the row under the pointer", timeout=5)
        ActionChains(self.browser.driver).move_to_element(
            self.browser.driver.find_element("id", "guide")).perform()
        self.browser.wait(lambda: self.legend_values("population") == shown(rows[-1]),
                          what="the legend of the latest row", timeout=5)

    def test_an_empty_cell_is_a_gap_never_a_zero(self):
        # mrca_depth is empty while several lineages live, and was drawn as 0.
        self.open("?seed=4242&every=50&stopday=1001")
        self.wait_day(lambda day: day == 1001, "the stop day")
        self.browser.driver.find_element(
            "css selector", "#chart-column option[value='mrca_depth']").click()
        _, page = self.download_csv()
        header, rows = csv_rows(page)
        depth = [row[header.index("mrca_depth")] for row in rows]
        self.assertIn(None, depth)
        self.assertEqual(self.graphs()["chosen: mrca_depth"]["mrca_depth"], depth)
        self.assert_graphs_are(page, range(len(rows)))
        # Pointed at, an empty row says so.
        empty = depth.index(None)
        self.point_at("chosen: mrca_depth", min(0.99, max(0.01, empty / (len(rows) - 1))))
        self.browser.wait(lambda: self.legend_values("chosen: mrca_depth")[1] == "no value",
                          what="the legend of an empty row", timeout=5)

    def chart_pixels(self, title):
        """The graph's canvas as [opaque pixels, pixels of the first series' colour]."""
        return self.js("""
            const holder = [...document.querySelectorAll('#charts .chart')]
                .find((c) => c.dataset.title === arguments[0]);
            const canvas = holder.querySelector('canvas');
            const d = canvas.getContext('2d').getImageData(0, 0, canvas.width,
                                                           canvas.height).data;
            let opaque = 0, series = 0;
            for (let i = 0; i < d.length; i += 4) {
                if (d[i + 3] > 0) ++opaque;
                if (Math.abs(d[i] - 0x1f) < 24 && Math.abs(d[i + 1] - 0x77) < 24 &&
                    Math.abs(d[i + 2] - 0xb4) < 24 && d[i + 3] > 128) ++series;
            }
            return [opaque, series];""", title)

    def test_the_graphs_are_drawn_at_once_and_their_first_row_too(self):
        # The boxes stayed black until the first row, and one row drew nothing.
        self.open("?seed=12&paused=1&every=1")
        self.assertEqual(self.js("return window.dishRows"), 0)
        self.assertEqual(self.js("return document.getElementById('charts-note').textContent"
                                 ".split(';')[0]"), "The graphs begin at day 1")
        for g in self.graph_list():
            with self.subTest(g["title"]):
                background = self.js(
                    "return getComputedStyle(document.querySelector("
                    "\".chart[data-title='\" + arguments[0] + \"'] canvas\")).backgroundColor",
                    g["title"])
                self.assertNotEqual(background, "rgb(0, 0, 0)")
                opaque, series = self.chart_pixels(g["title"])
                self.assertGreater(opaque, 1000, "no axes or grid drawn")
                self.assertEqual(series, 0)
        self.click("step")
        self.browser.wait(lambda: self.js("return window.dishRows") == 1, what="the first row")
        self.browser.wait(lambda: self.chart_pixels("population")[1] > 4,
                          what="the first row's point", timeout=5)

    def test_a_graph_saves_as_png(self):
        self.open("?seed=4242&stopday=301")
        self.wait_day(lambda day: day == 301, "the stop day")
        for title, button in (("population", "save-population"),
                              ("chosen: distinct_genomes", "save-chosen-distinct-genomes")):
            with self.subTest(title):
                path = self.download(button)
                self.assertEqual(os.path.basename(path), "pondmice-seed4242-day301-%s.png" %
                                 button[len("save-"):])
                width, height = png_size(path)
                canvas = self.js("const c = document.querySelector(\".chart[data-title='\" + "
                                 "arguments[0] + \"'] canvas\"); return [c.width, c.height];",
                                 title)
                self.assertEqual(width, canvas[0])
                self.assertGreater(height, canvas[1])


class DishMendsTest(DishTest):

    def test_a_paused_plate_shows_its_founders_who_are_the_labs(self):
        # paused=1 opened on an empty plate: the founders came with the first day's turns.
        # (address, founders on day 1, the lab's options for the same world)
        cases = [
            ("?seed=12&paused=1&every=1", 50, ["--seed", "12"]),
            ("?seed=12&paused=1&every=1&min-population=80", 80,
             ["--seed", "12", "--min-population", "80"]),
            ("?seed=12&paused=1&every=1&min-population=0", 0,
             ["--seed", "12", "--min-population", "0"]),
        ]
        for query, founders, options in cases:
            with self.subTest(query):
                self.open(query)
                s = self.status()
                self.assertEqual((s["day"], s["population"], s["paused"]), (1, founders, True))
                if founders > 0:
                    # A founder's next turn is traced on a copy of the plate.
                    cell = harness.first_lab_critter(self.browser.shot())
                    self.assertIsNotNone(cell)
                    self.js("window.dishCritter = null")
                    self.browser.canvas_point(cell[2], cell[3])
                    critter = self.browser.wait(lambda: self.js("return window.dishCritter"),
                                                what="the inspector")
                    self.assertRegex(critter["trace"], r"^\S")
                    # The founders are born on the first day, which the plate has not had:
                    # its snapshot waits for it.
                    self.click("download-snapshot")
                    self.assertEqual(self.js("return document.getElementById('errors')"
                                             ".textContent"),
                                     "Download snapshot: the plate before its first day has "
                                     "no snapshot yet: step one day, or share the link to this "
                                     "world\n")
                for _ in range(5):
                    self.click("step")
                self.browser.wait(lambda: self.js("return window.dishRows") == 5,
                                  what="five rows")
                _, page = self.download_csv()
                self.assertEqual(page, self.lab_csv(*options, "--days", "5", "--every", "1"))
                # After the day, a snapshot goes on in the lab as the lab's own run.
                saved = self.download("download-snapshot")
                on = self.lab_csv("--load", saved, "--days", "295", "--every", "50")
                whole = self.lab_csv(*options, "--days", "300", "--every", "50")
                self.assertEqual(on.splitlines()[2:], whole.splitlines()[2:])
                self.assertEqual(len(on.splitlines()), 7)

    def test_start_this_world_again(self):
        # An address with no seed: the page's seed goes into the address it starts again.
        self.open("?every=10&mutations=2&stopday=101")
        self.wait_day(lambda day: day == 101, "the stop day")
        seed = self.js("return document.getElementById('seed').textContent")
        _, first = self.download_csv()
        self.click("restart")
        self.browser.wait(lambda: ("seed=" + seed) in self.browser.driver.current_url and
                          self.js("return window.dishReady === true"), what="the world again")
        self.assertTrue(self.browser.driver.current_url.endswith(
            "dish.html?seed=%s&every=10&mutations=2&stopday=101" % seed))
        self.wait_day(lambda day: day == 101, "the stop day again")
        _, again = self.download_csv()
        self.assertEqual(again, first)

    def ring(self):
        """The mark's pixels: how many are drawn inside the box (x, y, w, h) of the
        critter's cell, and how many in a frame of 6 pixels around it."""
        return self.js("""
            const [x, y, w, h] = arguments[0];
            const c = document.getElementById('mark');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let inside = 0, around = 0, elsewhere = 0;
            for (let py = 0; py < c.height; ++py)
                for (let px = 0; px < c.width; ++px) {
                    if (d[(py * c.width + px) * 4 + 3] === 0) continue;
                    if (px >= x && px < x + w && py >= y && py < y + h) ++inside;
                    else if (px >= x - 6 && px < x + w + 6 && py >= y - 6 && py < y + h + 6)
                        ++around;
                    else ++elsewhere;
                }
            return [inside, around, elsewhere];""", self.js("return window.dishMarked"))

    def box_of(self, serial):
        box = self.js("return Module.ccall('dish_critter_box', 'string', ['number'], "
                      "[arguments[0]])", serial)
        return [int(v) for v in box.split(",")] if box else None

    def test_the_inspected_critter_is_ringed_where_it_stands(self):
        self.open("?seed=4242&stopday=301")
        self.wait_day(lambda day: day == 301, "the stop day")
        cell = harness.first_lab_critter(self.browser.shot())
        self.assertIsNotNone(cell)
        cx, cy, x, y = cell
        self.browser.canvas_point(x, y)
        critter = self.browser.wait(lambda: self.js("return window.dishCritter"),
                                    what="the inspector")
        box = self.box_of(critter["serial"])
        self.assertTrue(box[0] <= x < box[0] + box[2] and box[1] <= y < box[1] + box[3],
                        (box, x, y))
        self.assertEqual(self.js("return window.dishMarked"), box)
        inside, around, elsewhere = self.ring()
        self.assertEqual((inside, elsewhere), (0, 0))
        self.assertGreater(around, 4 * box[2])

        # A fresh world paused: the ring goes with the critter as days pass, or goes when it
        # dies.
        self.open("?seed=4242&paused=1")
        self.js("window.dishCritter = null")
        cell = harness.first_lab_critter(self.browser.shot())
        self.browser.canvas_point(cell[2], cell[3])
        critter = self.browser.wait(lambda: self.js("return window.dishCritter"),
                                    what="the inspector")
        moved = False
        for _ in range(100):
            before = self.js("return window.dishMarked")
            self.click("step")
            box = self.box_of(critter["serial"])
            self.assertEqual(self.js("return window.dishMarked"), box)
            if box is None:
                self.assertEqual(self.ring()[1:], [0, 0])
                self.assertIn("died", self.js(
                    "return document.getElementById('critter-where').textContent"))
                break
            moved = moved or box != before
            self.assertEqual(self.ring()[0::2], [0, 0])
        self.assertTrue(moved or box is None, "the critter neither moved nor died")

    def test_an_opened_snapshot_shows_its_parameters_and_where_its_graphs_begin(self):
        path = os.path.join(self.work, "sixty.pmw")
        status, _, err = lab("run", "--seed", "42", "--days", "1500", "--mutations", "2",
                             "--min-population", "60", "--save", path)
        self.assertEqual(status, 0, err)
        self.open("?seed=3&paused=1&every=50")
        # A critter of the world before is looked at, and ringed.
        cell = harness.first_lab_critter(self.browser.shot())
        self.browser.canvas_point(cell[2], cell[3])
        self.browser.wait(lambda: self.js("return window.dishMarked"), what="the ring")
        self.browser.driver.find_element("id", "open-snapshot").send_keys(path)
        self.browser.wait(lambda: self.js("return window.dishOpened") == "sixty.pmw",
                          what="the snapshot to open")
        values = self.js("return Object.fromEntries([...document.querySelectorAll("
                         "'#parameter-table input')].map((i) => [i.name, i.value]))")
        expected = {p: "%d" % v for p, v in (("mutations", 2), ("min-population", 60),
                                              ("width", 100), ("think-steps", 32))}
        for name, value in expected.items():
            self.assertEqual(values[name], value, name)
        self.assertEqual(self.js("return document.getElementById('guide-min').textContent"),
                         "60")
        self.assertIn("sixty.pmw", self.js(
            "return document.getElementById('parameters-source').textContent"))
        self.assertTrue(self.js("return document.getElementById('charts-note').textContent")
                        .startswith("The graphs begin at day 1501, where sixty.pmw was saved"))
        # Its serial means another critter in this world: the inspector and the ring are gone.
        self.assertFalse(self.browser.driver.find_element("id", "inspector-critter")
                         .is_displayed())
        self.assertIsNone(self.js("return window.dishMarked"))
        # Started again, the file's world from its day; its parameters start its seed's
        # world from day 1.
        self.assertEqual(self.js("return document.getElementById('link').hidden"), True)
        self.click("step")
        self.click("step")
        self.assertEqual(self.status()["day"], 1503)
        self.click("restart")
        self.browser.wait(lambda: self.status()["day"] == 1501, what="the file again")
        self.assertEqual(self.js("return window.dishErrors"), [])
        self.browser.driver.find_element("css selector", "#parameters summary").click()
        self.click("apply")
        self.browser.wait(lambda: "seed=42&" in self.browser.driver.current_url and
                          self.js("return window.dishReady === true"), what="its seed's world")
        self.assertEqual(self.browser.driver.current_url.split("?", 1)[1],
                         "seed=42&min-population=60&mutations=2&every=50")
        self.assertTrue(self.js("return window.dishStatusWhenReady").startswith(
            "day 1 \u00b7 population 60 \u00b7"))


if __name__ == "__main__":
    unittest.main()
