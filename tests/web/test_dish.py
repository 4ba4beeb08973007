"""The dish (dish.html) in headless Chromium, used as a visitor would: its controls, the
address that carries the world, the parameters panel and its refusals, the text line, the
graphs, and the CSV it downloads, which must be the lab's file byte for byte."""

import os
import re
import shutil
import subprocess
import tempfile
import time
import unittest
import urllib.parse

import browser

LAB = os.environ.get("PONDMICE_LAB", "")
STATUS = re.compile(r"^day (\d+) \u00b7 population (\d+) \u00b7 (\d+) days/second( \u00b7 paused)?$")


def lab(*args):
    """Runs pondmice-lab; returns (status, standard output, standard error)."""
    done = subprocess.run([LAB] + list(args), capture_output=True, timeout=120)
    return done.returncode, done.stdout, done.stderr.decode()


def csv_rows(csv_bytes):
    """The CSV's header and its rows, each a list of numbers (the genome hash as text, an
    empty cell as None, which is how the graphs hold it)."""
    def cell(text):
        if text == "":
            return None
        try:
            return float(text)
        except ValueError:
            return text
    lines = csv_bytes.decode().splitlines()
    header = lines[0].split(",")
    return header, [[cell(text) for text in line.split(",")] for line in lines[1:]]


class DishTest(unittest.TestCase):
    """One server and one browser for the class; each test opens its own page."""

    @classmethod
    def setUpClass(cls):
        if not browser.WEB_DIR or not LAB:
            raise unittest.SkipTest("PONDMICE_WEB_DIR or PONDMICE_LAB is not set")
        if not os.path.exists(os.path.join(browser.WEB_DIR, "dish.wasm")):
            raise AssertionError("no dish in %s: run make web" % browser.WEB_DIR)
        cls.site = browser.copy_site()
        cls.server = browser.Server(cls.site)
        cls.browser = browser.Browser()
        # The text line as it reads when the page says it is ready, taken by a setter put on
        # window.dishReady before any script of the page runs.
        cls.browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": """
                let ready = false;
                Object.defineProperty(window, "dishReady", {
                    configurable: true,
                    get() { return ready; },
                    set(value) {
                        if (value && !ready) {
                            window.dishStatusWhenReady =
                                document.getElementById("status").textContent;
                        }
                        ready = value;
                    },
                });"""})
        cls.work = tempfile.mkdtemp(prefix="pondmice-dish-")
        cls.downloads = os.path.join(cls.work, "downloads")
        os.mkdir(cls.downloads)

    @classmethod
    def tearDownClass(cls):
        cls.browser.quit()
        cls.server.stop()
        shutil.rmtree(cls.site, ignore_errors=True)
        shutil.rmtree(cls.work, ignore_errors=True)

    def js(self, script, *args):
        return self.browser.js(script, *args)

    def open(self, query, ready=True):
        del self.server.requests[:]
        self.browser.open(self.server.url + "dish.html" + query)
        if ready:
            self.wait_ready("the dish to start")

    def wait_ready(self, what):
        self.browser.wait(lambda: self.js("return window.dishReady === true"), what=what)
        # A page is ready only once its text line shows the world: a test that reads the line
        # at once must never find "starting".
        shown = self.js("return window.dishStatusWhenReady")
        self.assertRegex(shown, STATUS)

    def status(self):
        """The text line, read once it shows the world (it may still say "starting")."""
        seen = []

        def line():
            seen[:] = [self.js("return document.getElementById('status').textContent")]
            if seen[0].startswith(("stopped: ", "not started: ")):
                raise AssertionError("the dish's text line reads %r" % seen[0])
            return STATUS.match(seen[0])

        try:
            m = self.browser.wait(line, what="the text line to show the world")
        except AssertionError as e:
            if not str(e).startswith("timed out"):
                raise
            raise AssertionError("%s; it reads %r" % (e, seen[0])) from None
        return {"day": int(m.group(1)), "population": int(m.group(2)),
                "rate": int(m.group(3)), "paused": m.group(4) is not None}

    def assert_graphs_are(self, csv_bytes, indices):
        """Each graph draws, for every column it shows, the CSV rows of these indices (in the
        order of the file) and no other point."""
        header, rows = csv_rows(csv_bytes)
        indices = list(indices)
        for title, drawn in self.graphs().items():
            for column, values in drawn.items():
                at = header.index(column)
                self.assertEqual(values, [rows[i][at] for i in indices], (title, column))

    def graphs(self):
        """What each graph draws: {title: {column: [values]}}."""
        return {g["title"]: dict(zip(g["columns"], g["data"]))
                for g in self.js("return window.dishGraphs()")}

    def wait_day(self, accept, what, timeout=60):
        return self.browser.wait(lambda: accept(self.status()["day"]) and self.status(),
                                 timeout=timeout, what=what)

    def click(self, element_id):
        self.browser.driver.find_element("id", element_id).click()

    def download(self, button):
        """Clicks a download button; returns the path of the file the browser saved."""
        for name in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, name))
        self.browser.driver.execute_cdp_cmd(
            "Page.setDownloadBehavior", {"behavior": "allow", "downloadPath": self.downloads})
        self.click(button)
        # Chromium reserves the final name with an empty file, writes beside it in a
        # .crdownload and renames that over it: the file is whole once it is the only one
        # and not empty (every file the dish offers has a header), and stays so a moment.
        seen = {}

        def finished():
            names = os.listdir(self.downloads)
            if len(names) != 1 or names[0].endswith(".crdownload"):
                return None
            path = os.path.join(self.downloads, names[0])
            size = os.path.getsize(path)
            if size == 0 or seen.get(path) != size:
                seen.clear()
                seen[path] = size
                return None
            return path

        return self.browser.wait(finished, what="the download", interval=0.2)

    def download_csv(self):
        """Clicks Download CSV; returns the file's name and bytes."""
        path = self.download("download-csv")
        with open(path, "rb") as f:
            return os.path.basename(path), f.read()

    def lab_csv(self, *args):
        path = os.path.join(self.work, "lab.csv")
        status, _, err = lab("run", "--csv", path, *args)
        self.assertEqual(status, 0, err)
        with open(path, "rb") as f:
            return f.read()


class DishCsvTest(DishTest):

    def test_the_csv_at_a_stop_day_is_the_labs_file(self):
        # (address, the lab's options for the same world: a stop day D is D - 1 days run)
        cases = [
            ("?seed=4242&stopday=601", ["--seed", "4242", "--days", "600"]),
            ("?seed=7&mutations=2&min-population=80&every=50&stopday=451",
             ["--seed", "7", "--mutations", "2", "--min-population", "80", "--every", "50",
              "--days", "450"]),
        ]
        for query, options in cases:
            with self.subTest(query):
                self.open(query)
                stopday = int(urllib.parse.parse_qs(query[1:])["stopday"][0])
                self.wait_day(lambda day: day == stopday, "the stop day")
                name, page = self.download_csv()
                self.assertEqual(name, "pondmice-seed%s-day%d.csv" % (options[1], stopday))
                expected = self.lab_csv(*options)
                self.assertEqual(page, expected)
                # The graphs hold every row of the file, each once.
                rows = expected.decode().count("\n") - 1
                self.assertGreater(rows, 0)
                self.assertEqual(self.js(
                    "return [...document.querySelectorAll('#charts .chart')]"
                    ".map(c => c.dataset.title)"),
                    ["population", "food", "births and deaths", "chosen: distinct_genomes"])
                self.assertEqual(self.js("return window.dishRows"), rows)
                self.assert_graphs_are(expected, range(rows))
                # Every numeric column of the CSV can be drawn, the header's own names.
                header = expected.decode().split("\n", 1)[0].split(",")
                self.assertEqual(self.js("return [...document.querySelectorAll("
                                         "'#chart-column option')].map(o => o.value)"),
                                 [c for c in header if c not in ("day", "top_genome_hash")])
                self.browser.driver.find_element(
                    "css selector", "#chart-column option[value='mean_energy']").click()
                self.assertEqual(self.js(
                    "return [...document.querySelectorAll('#charts .chart')]"
                    ".map(c => c.dataset.title)")[-1], "chosen: mean_energy")

    def test_rows_read_one_read_at_a_time_are_each_drawn_once(self):
        # The last row of one read was drawn again with the next read's rows.
        self.open("?seed=12&paused=1&every=1")
        for rows in range(1, 7):
            self.click("step")
            self.browser.wait(lambda: self.js("return window.dishRows") == rows,
                              what="row %d to be read" % rows)
        _, page = self.download_csv()
        self.assertEqual(page, self.lab_csv("--seed", "12", "--days", "6", "--every", "1"))
        self.assert_graphs_are(page, range(6))

    def test_the_link_gives_the_same_world_and_a_new_world_keeps_the_parameters(self):
        self.open("?mutations=1&think-steps=32&seed=99&every=20&stopday=201")
        self.wait_day(lambda day: day == 201, "the stop day")
        _, first = self.download_csv()
        link = self.js("return document.getElementById('link').href")
        # Every key the page was opened with, the stop day and a default value too, the seed
        # first: the link dropped the stop day, so a class saw another day than the teacher.
        self.assertEqual(urllib.parse.urlsplit(link).query,
                         "seed=99&mutations=1&think-steps=32&every=20&stopday=201")
        self.browser.open(link)
        self.wait_ready("the link")
        self.wait_day(lambda day: day == 201, "the stop day")
        _, again = self.download_csv()
        self.assertEqual(again, first)

        before = int(time.time())
        self.click("new-world")
        self.browser.wait(lambda: "seed=99" not in self.browser.driver.current_url and
                          self.js("return window.dishReady === true"), what="a new world")
        query = urllib.parse.parse_qs(urllib.parse.urlsplit(self.browser.driver.current_url).query)
        self.assertGreaterEqual(int(query["seed"][0]), before)
        self.assertEqual((query["mutations"], query["every"]), (["1"], ["20"]))


class DishLongRunTest(DishTest):

    # The most points a graph keeps before it halves them (the page's MAX_POINTS), besides
    # the latest row.
    GRAPH_POINTS = 1000

    def heap(self):
        """The bytes the page's script heap holds once its garbage is collected."""
        driver = self.browser.driver
        driver.execute_cdp_cmd("HeapProfiler.collectGarbage", {})
        return driver.execute_cdp_cmd("Runtime.getHeapUsage", {})["usedSize"]

    def test_a_row_a_day_keeps_the_graphs_and_the_heap_bounded_and_the_whole_csv(self):
        # At a row a day the page kept the whole CSV as one string, split it again at every
        # read and drew every row: its heap grew with the run, and the run slowed down.
        days = 36000
        self.open("?seed=31&every=1&stopday=%d" % (days + 1))
        self.wait_day(lambda day: day >= 6000, "day 6000", timeout=120)
        early = self.heap()
        self.wait_day(lambda day: day == days + 1, "the stop day", timeout=300)
        late = self.heap()
        _, page = self.download_csv()
        self.assertEqual(page, self.lab_csv("--seed", "31", "--days", str(days), "--every", "1"))
        # 30,000 rows more: about 4 MB as one string split at every read, and as much again
        # as points. The page's heap holds neither; it varies by a megabyte from run to run.
        self.assertLess(late - early, 3 << 19, (early, late))

        # The graphs: the first row, then every stride-th row, and the last row.
        header, rows = csv_rows(page)
        by_day = {row[0]: row for row in rows}
        for title, drawn in self.graphs().items():
            shown = drawn["day"]
            self.assertLessEqual(len(shown), self.GRAPH_POINTS + 1, title)
            self.assertGreater(len(shown), self.GRAPH_POINTS // 2, title)
            self.assertEqual((shown[0], shown[-1]), (rows[0][0], rows[-1][0]), title)
            strides = {b - a for a, b in zip(shown, shown[1:-1])}
            self.assertEqual(len(strides), 1, (title, strides))
            self.assertGreater(shown[-1] - shown[-2], 0, title)
            for column, values in drawn.items():
                at = header.index(column)
                self.assertEqual(values, [by_day[day][at] for day in shown], (title, column))


class DishControlsTest(DishTest):

    def test_pause_step_resume_and_speed(self):
        self.open("?seed=4&paused=1")
        s = self.status()
        self.assertTrue(s["paused"], s)
        self.assertEqual((s["day"], s["rate"]), (1, 0))
        self.assertEqual(self.js("return document.getElementById('pause').textContent"),
                         "Resume")
        time.sleep(0.5)
        self.assertEqual(self.status()["day"], 1)
        for expected in (2, 3, 4):
            self.click("step")
            self.assertEqual(self.status()["day"], expected)

        # One day a frame: about as many days a second as the browser paints frames.
        self.browser.driver.find_element("css selector", "#speed option[value='1']").click()
        self.click("pause")
        self.assertFalse(self.status()["paused"])
        self.assertTrue(self.js("return document.getElementById('step').disabled"))
        start = time.monotonic()
        day0 = self.status()["day"]
        time.sleep(2)
        days = self.status()["day"] - day0
        frames_bound = (time.monotonic() - start) * 75
        self.assertTrue(0 < days <= frames_bound, (days, frames_bound))

        # As fast as it goes: many days a frame.
        self.browser.driver.find_element("css selector", "#speed option[value='0']").click()
        day0 = self.status()["day"]
        time.sleep(2)
        fast = self.status()["day"] - day0
        self.assertGreater(fast, 4 * days, (fast, days))
        s = self.wait_day(lambda day: self.status()["rate"] > 0, "a rate")
        self.assertGreater(s["rate"], 0)

        # Paused again, the rate reads 0 and the day stands still.
        self.click("pause")
        s = self.status()
        self.assertTrue(s["paused"])
        self.assertEqual(s["rate"], 0)
        time.sleep(0.3)
        self.assertEqual(self.status()["day"], s["day"])

    def test_no_request_leaves_the_pages_folder(self):
        self.browser.driver.execute_cdp_cmd("Network.clearBrowserCache", {})
        self.open("?seed=5&stopday=101")
        self.wait_day(lambda day: day == 101, "the stop day")
        paths = sorted(p.split("?")[0] for p, _ in self.server.requests)
        self.assertEqual(paths, ["/dish-environment-files.js", "/dish-environments.js",
                                 "/dish-lessons.js", "/dish-page.js", "/dish-parameters.js",
                                 "/dish.html",
                                 "/dish.js", "/dish.wasm", "/pondmice-data.js",
                                 "/pondmice.data", "/uPlot.iife.min.js", "/uPlot.min.css"])
        self.assertEqual({c for _, c in self.server.requests}, {200})
        # What the browser itself fetched, whatever the server saw.
        resources = self.js("return performance.getEntriesByType('resource').map(e => e.name)")
        self.assertTrue(resources)
        for url in resources:
            self.assertTrue(url.startswith(self.server.url), url)
        self.assertEqual([m for level, m in self.browser.read_console() if level == "SEVERE"], [])


class DishParametersTest(DishTest):

    def lab_help(self):
        """Each parameter's explanation as pondmice-lab run --help gives it."""
        status, out, _ = lab("run", "--help")
        self.assertEqual(status, 0)
        helps = {}
        for line in out.decode().splitlines():
            m = re.match(r"^  --([a-z-]+) N +(.*) Default (-?\d+), allowed (-?\d+) to (-?\d+)\.$",
                         line)
            if m:
                helps[m.group(1)] = (m.group(2), m.group(3), m.group(4), m.group(5))
        return helps

    def lab_words(self, option):
        """The lab's messages shown beside a parameter's field."""
        return self.js("return [...document.querySelectorAll('#refused-%s .lab-words')]"
                       ".map(e => e.textContent)" % option)

    def test_the_panel_is_the_labs_table(self):
        self.open("?seed=3&paused=1&mutations=8")
        rows = self.js("""
            return [...document.querySelectorAll('#parameter-table tr')].map(r => [
                r.querySelector('input').name, r.querySelector('input').value,
                r.querySelector('.help').textContent]);""")
        helps = self.lab_help()
        self.assertEqual(len(helps), 14, helps)
        self.assertEqual([r[0] for r in rows], list(helps) + ["every"])
        for option, value, text in rows[:-1]:
            help_text, default, low, high = helps[option]
            self.assertEqual(text, "%s Default %s, allowed %s to %s." %
                             (help_text, default, low, high), option)
            self.assertEqual(value, "8" if option == "mutations" else default, option)

        # Beside the lab's text, the same parameter in plain words with its exact range.
        plain = self.js("""
            return [...document.querySelectorAll('#parameter-table tr')].map(r => [
                r.querySelector('input').name, r.querySelector('.plain-words').textContent,
                r.querySelector('.range').textContent]);""")
        self.assertEqual([p[0] for p in plain], list(helps) + ["every"])
        words = set()
        for option, text, range_text in plain[:-1]:
            help_text, default, low, high = helps[option]
            self.assertGreater(len(text.strip()), 20, option)
            self.assertNotIn(text.strip(), help_text, option)
            words.add(text)
            self.assertEqual(range_text, "A whole number from {:,} to {:,}; {:,} unless you "
                             "change it.".format(int(low), int(high), int(default)), option)
        self.assertEqual(len(words), 14)

    def test_a_refused_value_shows_the_labs_message_beside_its_field(self):
        # (parameter, value typed, the lab's options that give the same refusal)
        cases = [
            ("mutations", "70000", ["--mutations", "70000"]),
            ("reproduce-energy", "20", ["--reproduce-energy", "20"]),
            ("min-population", "1000", ["--width", "10", "--height", "10",
                                        "--min-population", "1000"]),
            ("think-steps", "many", ["--think-steps", "many"]),
        ]
        for option, value, lab_options in cases:
            with self.subTest(option):
                status, _, err = lab("run", "--days", "1", *lab_options)
                self.assertEqual(status, 2, err)
                message = err.strip().split("pondmice-lab run: ", 1)[1]

                # Typed into the panel: refused there, and the world goes on as it was.
                self.open("?seed=3&paused=1")
                self.browser.driver.find_element("css selector", "#parameters summary").click()
                for at in range(0, len(lab_options) - 2, 2):
                    field = self.browser.driver.find_element("id", "p-" + lab_options[at][2:])
                    field.clear()
                    field.send_keys(lab_options[at + 1])
                field = self.browser.driver.find_element("id", "p-" + option)
                field.clear()
                field.send_keys(value)
                url = self.browser.driver.current_url
                self.click("apply")
                self.assertEqual(self.lab_words(option), [message])
                self.assertEqual(self.browser.driver.current_url, url)

                # In the address: the world does not start, and says why beside the field.
                query = "&".join("%s=%s" % (lab_options[at][2:], lab_options[at + 1])
                                 for at in range(0, len(lab_options), 2))
                self.open("?seed=3&" + query, ready=False)
                self.browser.wait(lambda: self.js("return window.dishErrors.length > 0"),
                                  what="the refusal")
                self.assertEqual(self.js("return window.dishErrors"), [message])
                self.assertEqual(self.lab_words(option), [message])
                self.assertFalse(self.js("return window.dishReady"))

    def test_every_refused_field_is_marked_at_once_in_plain_words(self):
        # With two bad fields only the first was refused, and the other looked good.
        # (fields typed, {refused field: (the lab's options that refuse it, the plain words)})
        cases = [
            ({"mutations": "abc", "think-steps": "-1"},
             {"mutations": (["--mutations", "abc"], "\u201cabc\u201d is not a whole number: "
                            "type a whole number from 0 to 65,536."),
              "think-steps": (["--think-steps", "-1"], "-1 is too small: this world takes 0 "
                              "to 65,536.")}),
            # The rules between fields, with a field out of its own range beside them.
            ({"width": "10", "height": "10", "min-population": "500", "reproduce-energy": "20",
              "genome-length": "0"},
             {"min-population": (["--width", "10", "--height", "10", "--min-population", "500"],
                                 "500 is too big: this world takes 0 to 99 (a new critter "
                                 "needs a free square, so it must be less than width \u00d7 "
                                 "height)."),
              "reproduce-energy": (["--reproduce-energy", "20"], "20 is too small: this world "
                                   "takes 34 to 1,000,000,000 (parent and child must both keep "
                                   "some energy, so it must be at least reproduce-cost + 2)."),
              "genome-length": (["--genome-length", "0"], "0 is too small: this world takes 1 "
                                "to 65,536.")}),
            ({"width": "16384", "height": "2048", "every": ""},
             {"height": (["--width", "16384", "--height", "2048"], "2,048 is too big: this "
                         "world takes 1 to 1,024 (the field may have at most 16,777,216 squares "
                         "(width \u00d7 height))."),
              "every": (["--every", ""], "This is empty: type a whole number from 1 to "
                        "2,000,000,000.")}),
        ]
        for typed, refused in cases:
            with self.subTest(sorted(refused)):
                expected = {}
                for option, (lab_options, _) in refused.items():
                    status, _, err = lab("run", "--days", "1", *lab_options)
                    self.assertEqual(status, 2, err)
                    expected[option] = err.strip().split("pondmice-lab run: ", 1)[1]

                self.open("?seed=3&paused=1")
                self.browser.driver.find_element("css selector", "#parameters summary").click()
                for option, value in typed.items():
                    field = self.browser.driver.find_element("id", "p-" + option)
                    field.clear()
                    field.send_keys(value)
                url = self.browser.driver.current_url
                self.click("apply")
                self.assertEqual(self.browser.driver.current_url, url)
                marked = self.js("return [...document.querySelectorAll("
                                 "'#parameter-table input[aria-invalid=\"true\"]')]"
                                 ".map(i => i.name)")
                self.assertEqual(sorted(marked), sorted(refused))
                for option, (_, words) in refused.items():
                    self.assertEqual(self.lab_words(option), [expected[option]], option)
                    self.assertEqual(self.js(
                        "return [...document.querySelectorAll('#refused-%s .plain-words')]"
                        ".map(e => e.textContent)" % option), [words], option)
                # The first field refused, in the table's order, has the focus.
                first = self.js("return [...document.querySelectorAll('#parameter-table "
                                "input')].map(i => i.name)")
                self.assertEqual(self.js("return document.activeElement.name"),
                                 [o for o in first if o in refused][0])

                # In the address: the world does not start, and every bad field is marked.
                query = "&".join("%s=%s" % item for item in typed.items())
                self.open("?seed=3&" + query, ready=False)
                self.browser.wait(lambda: self.js("return window.dishErrors.length > 0"),
                                  what="the refusal")
                self.assertEqual(len(self.js("return window.dishErrors")), 1)
                for option in refused:
                    self.assertEqual(self.lab_words(option), [expected[option]], option)
                self.assertEqual(self.js("return Object.keys(window.dishRefused).sort()"),
                                 sorted(refused))

    def test_a_good_value_from_the_panel_starts_that_world(self):
        self.open("?seed=11&paused=1")
        self.browser.driver.find_element("css selector", "#parameters summary").click()
        field = self.browser.driver.find_element("id", "p-mutations")
        field.clear()
        field.send_keys("2")
        self.click("apply")
        self.browser.wait(lambda: "mutations=2" in self.browser.driver.current_url and
                          self.js("return window.dishReady === true"), what="the new world")
        query = urllib.parse.urlsplit(self.browser.driver.current_url).query
        self.assertEqual(query, "seed=11&mutations=2")


if __name__ == "__main__":
    unittest.main()
