"""The dish in an environment: the file's text handed to the module before its world starts
(dish_environment) gives the lab's CSV for the same file, byte for byte; the page's ready
environments and a file from disk give the lab's CSV for the same file, their barriers and
weights drawn over the window where the map puts them, their schedules shaded on the graphs,
and the address's key reopens the same world."""

import json
import os
import struct
import tomllib
import unittest
import zlib

from selenium.webdriver.support.ui import Select

import test_dish
import test_dish_class

READY = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "data",
                     "environments")
BRICK = [150, 64, 40, 255]


def grey_png(path, width, height, pixel, colour_type=0):
    """Writes a PNG of 8 bits whose pixel (x, y) is pixel(x, y): a grey byte, or an (r, g, b)
    triple for colour type 2."""
    def chunk(kind, data):
        return (struct.pack(">I", len(data)) + kind + data +
                struct.pack(">I", zlib.crc32(kind + data) & 0xffffffff))
    rows = b""
    for y in range(height):
        rows += b"\0"
        for x in range(width):
            value = pixel(x, y)
            rows += bytes(value if colour_type == 2 else [value])
    with open(path, "wb") as f:
        f.write(b"\x89PNG\r\n\x1a\n" +
                chunk(b"IHDR", struct.pack(">IIBBBBB", width, height, 8, colour_type, 0, 0, 0)) +
                chunk(b"IDAT", zlib.compress(rows)) + chunk(b"IEND", b""))


def region_cells(r):
    return {(x, y) for x in range(r["x"], r["x"] + r["width"])
            for y in range(r["y"], r["y"] + r["height"])}


def barriers_on(toml, day):
    """The barrier cells the file gives on the world's day `day` (its events before it)."""
    cells = set()
    for r in toml.get("barriers", {}).get("region", []):
        cells |= region_cells(r)
    for e in toml.get("event", []):
        if e["day"] < day and e["kind"] == "close":
            cells |= region_cells(e["region"])
        elif e["day"] < day and e["kind"] == "open":
            cells -= region_cells(e["region"])
    return cells

ENVIRONMENT = """
[food]
default = 200
[[food.gradient]]
axis = "y"
from = 0
to = 255
x = 0
y = 0
width = 30
height = 75

[[barriers.region]]
x = 49
y = 0
width = 2
height = 75

[[season]]
name = "wet"
parameter = "food-growth-stride"
low = 20
high = 80
period = 120

[[event]]
name = "plague"
day = 150
kind = "cull"
fraction = 0.5

[[event]]
name = "bridge"
day = 250
kind = "open"
region = { x = 49, y = 20, width = 2, height = 30 }
"""


class DishEnvironmentTest(test_dish.DishTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The page's module is told of the environment as its runtime starts, before the
        # page's own start makes the world.
        cls.browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": """
                let module;
                Object.defineProperty(window, "Module", {
                    configurable: true,
                    get() { return module; },
                    set(value) {
                        const start = value.onRuntimeInitialized;
                        value.onRuntimeInitialized = function () {
                            value.ccall("dish_environment", null, ["string"], [%s]);
                            return start.apply(this, arguments);
                        };
                        module = value;
                    },
                });""" % json.dumps(ENVIRONMENT)})

    def test_the_csv_in_an_environment_is_the_labs_file(self):
        path = os.path.join(self.work, "env.toml")
        with open(path, "w") as f:
            f.write(ENVIRONMENT)
        self.open("?seed=17&every=10&stopday=401")
        self.wait_day(lambda day: day == 401, "the stop day")
        _, page = self.download_csv()
        expected = self.lab_csv("--seed", "17", "--every", "10", "--days", "400",
                                "--environment", path)
        self.assertEqual(page, expected)
        self.assertIn(b",wet:high plague\n", expected)
        self.assertIn(b" bridge\n", expected)


class DishReadyEnvironmentTest(test_dish.DishTest):

    axe = test_dish_class.DishGuideTest.axe

    def read(self, name):
        with open(os.path.join(READY, name + ".toml"), "rb") as f:
            return tomllib.load(f)

    def cells_drawn(self):
        """What the map over the window shows at the middle of each cell: {(x, y): [r, g, b,
        a]} of the field's cells."""
        return {(x, y): rgba for x, y, rgba in self.js("""
            const m = window.dishMap;
            const data = document.getElementById('terrain').getContext('2d')
                .getImageData(0, 0, 600, 400).data;
            const out = [];
            for (let y = 0; y < m.height; ++y)
              for (let x = 0; x < m.width; ++x) {
                const px = m.x + x * m.cellWidth + (m.cellWidth >> 1);
                const py = m.y + y * m.cellHeight + (m.cellHeight >> 1);
                const o = 4 * (py * 600 + px);
                out.push([x, y, Array.from(data.slice(o, o + 4))]);
              }
            return out;""")}

    def wait_map(self, day):
        # The map is drawn on the first day, and the world then runs to the stop day while
        # the page looks on, so that what an event changes is drawn over what was there.
        self.open("?seed=7&every=10&paused=1&stopday=%d&environment=two-islands" % day)
        self.browser.wait(lambda: self.js("return window.dishMap && window.dishMap.cellWidth"),
                          what="the map drawn")
        Select(self.browser.driver.find_element("id", "speed")).select_by_value("10")
        self.click("pause")
        self.wait_day(lambda d: d == day, "the stop day")

    def test_each_ready_environment_gives_the_labs_csv(self):
        # Something of each happens within the days: a bridge falls and is built again, a
        # windfall, the seasons' phases (the gradient is a map alone, and changes the world).
        plain = None
        for name, words in [("two-islands", [b",bridge-falls\n", b",bridge-rebuilt\n"]),
                            ("patches", [b",windfall\n"]),
                            ("gradient", []),
                            ("seasons", [b",summer-winter:high harvest=6\n"])]:
            with self.subTest(environment=name):
                self.open("?seed=7&every=10&stopday=301&environment=" + name)
                self.wait_day(lambda day: day == 301, "the stop day")
                _, page = self.download_csv()
                expected = self.lab_csv("--seed", "7", "--every", "10", "--days", "300",
                                        "--environment", os.path.join(READY, name + ".toml"))
                self.assertEqual(page, expected)
                for word in words:
                    self.assertIn(word, expected)
                if plain is None:
                    plain = self.lab_csv("--seed", "7", "--every", "10", "--days", "300")
                self.assertNotEqual(expected, plain)

    def test_barriers_and_weights_are_drawn_where_the_map_says(self):
        # Before the bridge falls, after, and once it is built again; then the weights.
        islands = self.read("two-islands")
        for day in (101, 201, 301):
            with self.subTest(day=day):
                self.wait_map(day)
                walls = barriers_on(islands, day)
                # The map is drawn every quarter of a second: the stop day's within one.
                self.browser.wait(lambda: {c for c, rgba in self.cells_drawn().items()
                                           if rgba == BRICK} == walls,
                                  timeout=10, what="the barriers of day %d drawn" % day)
                drawn = self.cells_drawn()
                # Without weights, every other cell shows the window as it is.
                self.assertEqual({c for c, rgba in drawn.items() if rgba[3] != 0}, walls)
        patches = self.read("patches")
        self.open("?seed=7&stopday=11&environment=patches")
        self.wait_day(lambda d: d == 11, "the stop day")
        self.browser.wait(lambda: self.js("return window.dishMap && window.dishMap.cellWidth"),
                          what="the map drawn")
        rich = set()
        for r in patches["food"]["region"]:
            rich |= region_cells(r)
        shade = (255 - patches["food"]["default"]) // 2
        for cell, rgba in self.cells_drawn().items():
            self.assertEqual(rgba[3], 0 if cell in rich else shade, cell)
            self.assertNotEqual(rgba, BRICK, cell)

    def test_a_schedule_is_shaded_on_the_graphs(self):
        self.open("?seed=7&every=10&stopday=401&environment=seasons")
        self.wait_day(lambda day: day == 401, "the stop day")
        self.browser.wait(lambda: self.js("return window.dishRows") == 40, what="the rows")
        spans = self.js("return window.dishEnvironment.spans()")
        season = [(s["label"], s["from"], s["to"]) for s in spans if s["key"] == "summer-winter"]
        self.assertEqual(season, [("summer-winter:low", 1, 101), ("summer-winter:high", 101, 201),
                                  ("summer-winter:low", 201, 301),
                                  ("summer-winter:high", 301, 401)])
        self.assertTrue(all(s["label"].startswith("harvest=") for s in spans
                            if s["key"] == "harvest"))
        legend = self.js("return document.getElementById('environment-legend').textContent")
        self.assertIn("summer-winter", legend)
        self.assertIn("harvest", legend)
        # On the population graph, the season's band: its high phase shaded more than its low,
        # and both unlike the plain graph's background at the same place.
        probe = """
            const u = document.querySelector('#charts .chart canvas');
            const ctx = u.getContext('2d');
            const box = ctx.canvas.dishBox;
            return arguments[0].map(([day, frac]) => {
              const x = Math.round(box.left + (day - box.min) / (box.max - box.min) * box.width);
              const y = Math.round(box.top + frac * box.height);
              return Array.from(ctx.getImageData(x, y, 1, 1).data);
            });"""
        where = [[51, 0.35], [151, 0.35]]
        low, high = self.js(probe, where)
        self.assertNotEqual(low, high)
        self.assertGreater(high[3], low[3])
        self.open("?seed=7&every=10&stopday=401")
        self.wait_day(lambda day: day == 401, "the stop day")
        self.browser.wait(lambda: self.js("return window.dishRows") == 40, what="the rows")
        background = self.js(probe, where)
        self.assertNotIn(low, background)
        self.assertNotIn(high, background)

    def test_the_address_keeps_the_environment_and_reopens_it(self):
        self.open("?seed=12&every=10&stopday=61")
        self.wait_day(lambda day: day == 61, "the stop day")
        Select(self.browser.driver.find_element("id", "environment")).select_by_value(
            "two-islands")
        self.browser.wait(lambda: "environment=two-islands" in self.browser.driver.current_url,
                          what="the page to open the environment")
        self.wait_ready("the dish in the environment")
        link = self.js("return document.getElementById('link').href")
        self.assertIn("environment=two-islands", link)
        self.assertIn("seed=12", link)
        self.browser.open(link)
        self.wait_ready("the linked world")
        self.assertEqual(self.js("return document.getElementById('environment').value"),
                         "two-islands")
        self.wait_day(lambda day: day == 61, "the stop day")
        self.browser.wait(lambda: self.js("return window.dishMap && window.dishMap.cellWidth"),
                          what="the map drawn")
        walls = barriers_on(self.read("two-islands"), 61)
        self.assertEqual({c for c, rgba in self.cells_drawn().items() if rgba == BRICK}, walls)
        _, page = self.download_csv()
        self.assertEqual(page, self.lab_csv(
            "--seed", "12", "--every", "10", "--days", "60", "--environment",
            os.path.join(READY, "two-islands.toml")))
        # Back to none: the key goes, and the field has no map over it.
        Select(self.browser.driver.find_element("id", "environment")).select_by_value("none")
        self.browser.wait(lambda: "environment" not in self.browser.driver.current_url,
                          what="the page to leave the environment")
        self.wait_ready("the plain dish")
        self.browser.wait(lambda: self.js("return window.dishMap && window.dishMap.cellWidth"),
                          what="the map drawn")
        self.assertFalse(any(rgba[3] for rgba in self.cells_drawn().values()))
        # A name the page does not know starts nothing, and says which it knows.
        self.open("?seed=12&environment=moon", ready=False)
        self.browser.wait(lambda: self.js(
            "return document.getElementById('status').textContent.startsWith('not started')"),
            what="the refusal")
        self.assertIn("environment=moon is none of none, two-islands",
                      self.js("return document.getElementById('status').textContent"))

    def test_a_file_from_disk_with_a_greyscale_picture_gives_the_labs_csv(self):
        folder = os.path.join(self.work, "own")
        os.makedirs(folder, exist_ok=True)
        toml = os.path.join(folder, "own.toml")
        with open(toml, "w") as f:
            f.write('[food]\nimage = "food.png"\n\n[[barriers.region]]\nx = 20\ny = 10\n'
                    'width = 3\nheight = 40\n\n[[event]]\nname = "rain"\nday = 60\n'
                    'kind = "food"\namount = 50\n')
        png = os.path.join(folder, "food.png")
        # Every grey value in turn, so that a page that read them otherwise differs.
        grey_png(png, 16, 16, lambda x, y: x + 16 * y)
        self.open("?seed=21&every=10&stopday=121")
        self.wait_day(lambda day: day == 121, "the stop day")
        self.browser.driver.find_element("id", "environment-file").send_keys(
            toml + "\n" + png)
        self.browser.wait(lambda: "environment=file" in self.browser.driver.current_url,
                          what="the page to open the file")
        self.wait_ready("the dish in the file's environment")
        self.wait_day(lambda day: day == 121, "the stop day")
        _, page = self.download_csv()
        expected = self.lab_csv("--seed", "21", "--every", "10", "--days", "120",
                                "--environment", toml)
        self.assertEqual(page, expected)
        self.assertIn(b",rain\n", expected)
        self.assertIn("a link", self.js(
            "return document.getElementById('environment-about').textContent"))
        # The map drawn: the picture's weights (cell (x, y) of the 100 x 75 field takes pixel
        # (x * 16 / 100, y * 16 / 75)) and the barrier.
        self.browser.wait(lambda: self.js("return window.dishMap && window.dishMap.cellWidth"),
                          what="the map drawn")
        wall = region_cells({"x": 20, "y": 10, "width": 3, "height": 40})
        for (x, y), rgba in self.cells_drawn().items():
            weight = x * 16 // 100 + 16 * (y * 16 // 75)
            self.assertEqual(rgba, BRICK if (x, y) in wall else
                             [0, 0, 0, (255 - weight) // 2], (x, y))
        self.assertEqual(self.axe(), [])
        # A colour picture is refused, with why, and the world stays as it was.
        colour = os.path.join(folder, "colour.png")
        grey_png(colour, 4, 4, lambda x, y: (x * 60, y * 60, 0), colour_type=2)
        self.browser.driver.find_element("id", "environment-file").send_keys(
            toml + "\n" + colour)
        self.browser.wait(lambda: "greyscale" in self.js(
            "return document.getElementById('environment-about').textContent"),
            what="the refusal of a colour picture")
        # A link to a file's world opens no file in a tab that holds none.
        self.js("sessionStorage.clear()")
        self.open("?seed=21&environment=file", ready=False)
        self.browser.wait(lambda: self.js(
            "return document.getElementById('status').textContent.startsWith('not started')"),
            what="the refusal")
        self.assertIn("cannot go in a link",
                      self.js("return document.getElementById('status').textContent"))

    def test_axe_finds_no_serious_violation_with_an_environment(self):
        self.open("?seed=7&every=10&stopday=201&environment=seasons")
        self.wait_day(lambda day: day == 201, "the stop day")
        self.click("explain")
        self.assertEqual(self.axe(), [])


if __name__ == "__main__":
    unittest.main()
