"""The dish's lessons in headless Chromium: a control and a treatment plate stepped together
(each plate's CSV the lab's run, their manifests grouped by plot_runs.py into two
conditions); a class's results dropped on the page (grouped, drawn with plot_runs.py's t
interval, merged as study merge merges the same runs); the page at a laptop's, an old
screen's and an upright tablet's size, found by axe-core without a serious fault in every
state."""

import base64
import json
import os
import shutil
import subprocess
import sys
import unittest
import urllib.parse

from selenium.webdriver.common.keys import Keys

# First: it puts the browser's and the harness's folders on the path.
from test_dish import DishTest, csv_rows, lab  # noqa: I100

from test_dish_class import browser_dir

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(SOURCE, "tools"))
import plot_runs  # noqa: E402


class LessonsTest(DishTest):

    def keep(self, button, folder):
        """Clicks a download button; moves the file into folder, returns its new path."""
        path = self.download(button)
        os.makedirs(folder, exist_ok=True)
        kept = os.path.join(folder, os.path.basename(path))
        shutil.move(path, kept)
        return kept

    def lab_run(self, folder, *options):
        """pondmice-lab run with a CSV and a manifest in folder: (CSV bytes, manifest)."""
        os.makedirs(folder, exist_ok=True)
        csv, manifest = os.path.join(folder, "run.csv"), os.path.join(folder, "run.json")
        status, _, err = lab("run", "--csv", csv, "--manifest", manifest, *options)
        self.assertEqual(status, 0, err)
        with open(csv, "rb") as f, open(manifest) as m:
            return f.read(), json.load(m)

    def read(self, path):
        with open(path, "rb") as f:
            return f.read()


class DishPairTest(LessonsTest):

    def pair(self):
        return self.js("return window.dishPair")

    def test_each_plate_is_the_labs_run_and_plot_runs_names_two_conditions(self):
        # Not paused: the pair runs by itself to the stop day, both plates together.
        self.open("?seed=7&every=50&stopday=301#treatment=" +
                  urllib.parse.quote("mutations=8&min-population=60"))
        self.browser.wait(lambda: self.js("return window.dishPairReady === true"),
                          what="both plates")
        self.browser.wait(lambda: self.pair()["control"] == 301, timeout=60,
                          what="the stop day")
        pair = self.pair()
        self.assertEqual(pair["treatment"], 301)
        self.assertEqual(self.js("return document.getElementById('pair-status').textContent"),
                         "both plates at day 301 (the stop day)")
        work = os.path.join(self.work, "pair")
        shutil.rmtree(work, ignore_errors=True)
        kept = {name: self.keep("pair-" + name.replace("_", "-"), work)
                for name in ("control_csv", "control_manifest", "treatment_csv",
                             "treatment_manifest")}
        self.assertEqual([os.path.basename(kept[k]) for k in sorted(kept)],
                         ["pondmice-seed7-day301-control.csv",
                          "pondmice-seed7-day301-control.json",
                          "pondmice-seed7-day301-treatment.csv",
                          "pondmice-seed7-day301-treatment.json"])
        common = ["--seed", "7", "--every", "50", "--days", "300"]
        control, control_manifest = self.lab_run(os.path.join(work, "lab-control"), *common)
        treatment, treatment_manifest = self.lab_run(
            os.path.join(work, "lab-treatment"), *common, "--mutations", "8",
            "--min-population", "60")
        self.assertNotEqual(control, treatment)
        for plate, lab_csv, lab_manifest in (("control", control, control_manifest),
                                             ("treatment", treatment, treatment_manifest)):
            with self.subTest(plate):
                self.assertEqual(self.read(kept[plate + "_csv"]), lab_csv)
                with open(kept[plate + "_manifest"]) as f:
                    page_manifest = json.load(f)
                # The lab's seed and every parameter by the lab's own names.
                self.assertEqual(page_manifest["seed"], lab_manifest["seed"])
                self.assertEqual(page_manifest["parameters"], lab_manifest["parameters"])
                # The graphs overlaid draw each plate's rows.
                header, rows = csv_rows(lab_csv)
                for column, drawn in pair["graphs"].items():
                    at = header.index(column)
                    self.assertEqual(drawn[plate], [r[at] for r in rows], column)
                    self.assertEqual(drawn["days"], [r[0] for r in rows])
        # The legend names each plate's values of what the treatment changes.
        values = control_manifest["parameters"]
        self.assertEqual(pair["legend"], {
            "control": "control (mutations=%d min-population=%d, seed 7)" % (
                values["mutations"], values["minPopulation"]),
            "treatment": "treatment (mutations=8 min-population=60, seed 7)"})
        # plot_runs.py, given the two CSVs (each beside its manifest), finds two conditions,
        # named by the parameters that differ, each of seed 7.
        sources = [plot_runs.Source(kept[p + "_csv"]) for p in ("control", "treatment")]
        table = plot_runs.read_table(sources, ["population"])
        plot_runs.name_conditions(table.runs)
        found = {name: [table.runs[i].seed for i in members]
                 for name, members in table.conditions().items()}
        self.assertEqual(found, {
            "min-population=%d mutations=%d" % (values["minPopulation"], values["mutations"]):
                ["7"],
            "min-population=60 mutations=8": ["7"]})

    def test_the_plates_go_forward_together(self):
        self.open("?seed=9&paused=1#treatment=mutations%3D8")
        self.browser.wait(lambda: self.js("return window.dishPairReady === true"),
                          what="both plates")
        # The single plate's own clock is not offered: it would leave the other behind.
        for own in ("pause", "step", "speed"):
            self.assertFalse(self.browser.driver.find_element("id", own).is_displayed())
        def days():
            """Each plate's day, read from its program at one moment."""
            return self.js("return [Module._dish_day(), "
                           "document.getElementById('treatment-frame').contentWindow"
                           ".Module._dish_day()]")

        seen = [days()]
        for _ in range(3):
            self.click("pair-step")
            seen.append(days())
            self.assertEqual(seen[-1][0], seen[-1][1])
        self.assertGreater(seen[-1][0], seen[0][0])
        self.click("pair-go")
        self.browser.wait(lambda: days()[0] > 40, what="the plates to run")
        self.click("pair-go")
        paused = days()
        self.assertGreater(paused[0], 40)
        self.assertEqual(paused[0], paused[1])
        # Paused, the graphs come to the day both stand at.
        self.browser.wait(lambda: self.pair()["control"] == paused[0], what="the graphs")
        self.assertEqual(self.pair()["treatment"], paused[0])
        # The link keeps the treatment.
        link = self.js("return document.getElementById('link').href")
        self.assertTrue(link.endswith("#treatment=mutations%3D8"), link)

    def test_a_treatment_the_lab_refuses_says_why(self):
        self.open("?seed=9&paused=1#treatment=mutations%3D100000")
        status, _, err = lab("run", "--seed", "9", "--days", "1", "--mutations", "100000")
        self.assertNotEqual(status, 0)
        said = self.browser.wait(lambda: (lambda t: t.startswith("the treatment") and t)(
            self.js("return document.getElementById('pair-status').textContent")),
            what="the treatment's refusal")
        # The lab's own words for the value.
        self.assertEqual(said, "the treatment did not start: " +
                         err.strip().replace("pondmice-lab run: ", "", 1))
        self.assertFalse(self.js("return document.getElementById('pair-go').disabled === "
                                 "false"))

    def test_the_form_opens_a_treatment_and_refuses_what_is_no_parameter(self):
        self.open("?seed=11&paused=1&every=20")
        self.browser.driver.find_element("css selector", "#pair-start summary").click()
        field = self.browser.driver.find_element("id", "pair-changes")
        for text, said in (("mutations=lots", "not a parameter and a whole number: "
                                              "mutations=lots"),
                           ("colour=3", "not a parameter and a whole number: colour=3"),
                           ("", "name one parameter or more, as mutations=8")):
            with self.subTest(text):
                field.clear()
                field.send_keys(text)
                self.click("pair-open")
                self.assertEqual(self.js("return document.getElementById('pair-refused')"
                                         ".textContent"), said)
                self.assertEqual(field.get_attribute("aria-invalid"), "true")
                self.assertFalse(self.js("return document.body.classList.contains('paired')"))
        # From the keyboard: Enter in the field opens the pair.
        field.clear()
        field.send_keys("think-steps=16 mutations=5")
        field.send_keys(Keys.ENTER)
        self.browser.wait(lambda: self.js("return window.dishPairReady === true"),
                          what="the pair")
        query = self.js("return location.search")
        self.assertEqual(urllib.parse.parse_qs(query[1:]),
                         {"seed": ["11"], "paused": ["1"], "every": ["20"]})
        self.assertEqual(self.pair()["legend"]["treatment"],
                         "treatment (think-steps=16 mutations=5, seed 11)")
        frame = self.js("return document.getElementById('treatment-frame').contentWindow"
                        ".location.search")
        self.assertEqual(urllib.parse.parse_qs(frame[1:]),
                         {"seed": ["11"], "paused": ["1"], "every": ["20"],
                          "think-steps": ["16"], "mutations": ["5"]})


STUDY = """name = "klass"
days = 200
every = 50
seeds = [1, 2, 3]
[[conditions]]
name = "mutations-2"
mutations = 2
[[conditions]]
name = "mutations-8"
mutations = 8
"""


class DishClassResultsTest(LessonsTest):

    def test_the_t_quantile_is_scipys(self):
        from scipy import stats
        self.open("?seed=3&paused=1")
        dfs = list(range(1, 31)) + [35, 40, 50, 60, 79, 100, 250, 1000, 10 ** 5]
        for p in (0.975, 0.995, 0.9):
            page = self.js("return arguments[0].map((df) => "
                           "window.dishLessons.tQuantile(arguments[1], df))", dfs, p)
            for df, value in zip(dfs, page):
                with self.subTest(p=p, df=df):
                    # scipy's quantile is itself good to about one part in 10**9 (its own
                    # tail at it is off by that much), so the two agree to 10**-8.
                    self.assertLess(abs(value / stats.t.ppf(p, df) - 1.0), 1e-8)

    def test_each_csv_finds_its_own_manifest(self):
        def fnv1a(text):
            h = 0x811c9dc5
            for byte in text.encode():
                h = ((h ^ byte) * 0x01000193) & 0xffffffff
            return "%08x" % h

        def csv(seed, population):
            return "day,population\n1,%d\n" % (seed * 1000 + population)

        def dish(seed, mutations, population):
            text = csv(seed, population)
            return text, {"seed": seed, "parameters": {"mutations": mutations},
                          "csv": {"bytes": len(text.encode()), "fnv1a": fnv1a(text)}}

        def lab_manifest(seed, mutations):
            return {"seed": seed, "parameters": {"mutations": mutations}}

        a, a_manifest = dish(1, 2, 10)
        b, b_manifest = dish(1, 8, 20)
        # (case, files as (name, text), the runs found as (file, seed, mutations, first
        # population), what is refused)
        cases = [
            ("the dish's files of one name, told apart by their sums",
             [("x.csv", a), ("x.csv", b), ("x.json", json.dumps(b_manifest)),
              ("x.json", json.dumps(a_manifest))],
             [("x.csv", "1", 2, "1010"), ("x.csv", "1", 8, "1020")], []),
            ("a sum names no CSV given",
             [("x.csv", a), ("x.json", json.dumps(b_manifest))], [],
             ["x.csv: no manifest of this CSV among the files, so its condition is not known",
              "x.json: no CSV of this manifest among the files"]),
            ("the lab's files of names of their own, paired by name",
             [("s1.csv", csv(1, 5)), ("s2.csv", csv(2, 5)),
              ("s2.json", json.dumps(lab_manifest(2, 8))),
              ("s1.json", json.dumps(lab_manifest(1, 2)))],
             [("s1.csv", "1", 2, "1005"), ("s2.csv", "2", 8, "2005")], []),
            ("the lab's run.csv and run.json of two folders",
             [("run.csv", csv(1, 5)), ("run.json", json.dumps(lab_manifest(1, 2))),
              ("run.csv", csv(2, 5)), ("run.json", json.dumps(lab_manifest(2, 8)))], [],
             ["run.csv: several files share its name, so which manifest is its is not "
              "known: give each run's CSV and manifest a name of their own"] * 2 +
             ["run.json: no CSV of this manifest among the files"] * 2),
            ("a manifest that is none, a file of neither kind, a CSV that is none",
             [("y.csv", "seed,x\n1,2\n"), ("y.json", json.dumps(lab_manifest(1, 2))),
              ("z.json", "{\"seed\": 1}"), ("notes.txt", "hello")], [],
             ["z.json: not a manifest of a run (no seed and parameters)",
              "notes.txt: neither a CSV nor a manifest (.json)",
              "y.csv: not a pondmice CSV (its header starts with day)"]),
        ]
        self.open("?seed=3&paused=1")
        for name, files, runs, refused in cases:
            with self.subTest(name):
                found = self.browser.driver.execute_async_script("""
                    const done = arguments[arguments.length - 1];
                    const files = arguments[0].map(([n, t]) => new File([t], n));
                    window.dishLessons.readRuns(files).then((r) => done([
                        r.runs.map((x) => [x.file, x.seed, x.parameters.mutations,
                                           x.rows[0][1]]),
                        r.refused]));""", files)
                self.assertEqual(sorted(map(tuple, found[0])), sorted(runs))
                self.assertEqual(sorted(found[1]), sorted(refused))

    def test_runs_in_two_environments_are_two_conditions(self):
        # Two students on one seed and parameters, one of them in the ready gradient: each
        # manifest says its environment with the lab's hash, and both the page and
        # plot_runs.py keep the two apart rather than averaging them into one condition.
        work = os.path.join(self.work, "environments")
        shutil.rmtree(work, ignore_errors=True)
        files = []
        for name, extra in (("plain", ""), ("gradient", "&environment=gradient")):
            self.open("?seed=4&every=50&stopday=101" + extra)
            self.wait_day(lambda day: day == 101, "the stop day")
            folder = os.path.join(work, name)
            files.append(self.keep("download-csv", folder))
            files.append(self.keep("download-manifest", folder))
        with open(files[3]) as f:
            page = json.load(f)
        with open(files[1]) as f:
            self.assertNotIn("environment", json.load(f))
        _, manifest = self.lab_run(
            os.path.join(work, "lab"), "--seed", "4", "--days", "100", "--every", "50",
            "--environment", os.path.join(SOURCE, "data", "environments", "gradient.toml"))
        self.assertEqual(page["environment"],
                         {"hash": manifest["environment"]["hash"], "file": "gradient.toml"})
        named = "gradient.toml:" + page["environment"]["hash"][:8]
        found = self.browser.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            Promise.all(arguments[0].map(async ([n, b]) =>
                new File([Uint8Array.from(atob(b), (c) => c.charCodeAt(0))], n)))
              .then((files) => window.dishLessons.readRuns(files))
              .then((r) => done(r.runs.map((x) => [x.file, x.parameters.environment])));""",
            [(os.path.basename(f), base64.b64encode(self.read(f)).decode()) for f in files])
        self.assertEqual(sorted(map(tuple, found)),
                         sorted([(os.path.basename(files[0]), "none"),
                                 (os.path.basename(files[2]), named)]))
        table = plot_runs.read_table([plot_runs.Source(files[0]), plot_runs.Source(files[2])],
                                     ["population"])
        plot_runs.name_conditions(table.runs)
        self.assertEqual(sorted(r.condition for r in table.runs),
                         ["environment=" + named, "environment=none"])

    def test_six_runs_merged_as_study_merge_merges_them_and_drawn_with_their_interval(self):
        work = os.path.join(self.work, "class")
        shutil.rmtree(work, ignore_errors=True)
        # Six students: each a seed and a mutation rate, both files downloaded into a folder
        # of its own (the names repeat between them).
        files = []
        for mutations in (8, 2):
            for seed in (3, 1, 2):
                self.open("?seed=%d&mutations=%d&every=50&stopday=201" % (seed, mutations))
                self.wait_day(lambda day: day == 201, "the stop day")
                folder = os.path.join(work, "student-%d-%d" % (mutations, seed))
                files.append(self.keep("download-csv", folder))
                files.append(self.keep("download-manifest", folder))
        self.assertEqual(len({os.path.basename(f) for f in files}), 6)
        # The same six runs as a study.
        study = os.path.join(work, "study")
        os.makedirs(study)
        toml = os.path.join(study, "klass.toml")
        with open(toml, "w") as f:
            f.write(STUDY)
        status, _, err = lab("study", "plan", toml)
        self.assertEqual(status, 0, err)
        plan = os.path.join(study, "klass-runs", "plan.tsv")
        env = dict(os.environ, PONDMICE_LAB=os.environ["PONDMICE_LAB"])
        for index in range(1, 7):
            done = subprocess.run([os.path.join(SOURCE, "tools", "study.sbatch"), plan,
                                   str(index)], env=env, capture_output=True, text=True,
                                  timeout=120)
            self.assertEqual(done.returncode, 0, done.stdout + done.stderr)
        status, _, err = lab("study", "merge", toml)
        self.assertEqual(status, 0, err)
        merged = self.read(os.path.join(study, "klass-runs", "merged.csv"))

        # The teacher's page: a new one, the twelve files and a CSV without its manifest.
        self.open("?seed=5&paused=1")
        self.browser.driver.find_element("css selector", "#class-results summary").click()
        stray = os.path.join(work, "stray", "alone.csv")
        os.makedirs(os.path.dirname(stray))
        shutil.copy(files[0], stray)
        chooser = self.browser.driver.find_element("id", "class-files")
        chooser.send_keys("\n".join(files + [stray]))
        self.browser.wait(lambda: self.js("return window.dishClass"), what="the class's runs")
        summary = self.js("return document.getElementById('class-summary').textContent")
        self.assertEqual(summary, "6 runs in 2 conditions. mutations=2: seeds 1, 2, 3; "
                                  "mutations=8: seeds 1, 2, 3.")
        self.assertEqual(self.js("return document.getElementById('class-refused').textContent"),
                         "alone.csv: no manifest of this CSV among the files, so its "
                         "condition is not known")
        page = self.read(self.keep("class-download", os.path.join(work, "merged")))
        page_header, page_rows = csv_rows(page)
        study_header, study_rows = csv_rows(merged)
        self.assertEqual(page_header, study_header)
        self.assertEqual(page_header[:3], ["condition", "mutations", "seed"])
        for at, name in enumerate(study_header):
            with self.subTest(column=name):
                self.assertEqual([r[at] for r in page_rows], [r[at] for r in study_rows])
        self.assertEqual(page, merged)

        # Each condition's line and interval are plot_runs.py's of the same runs.
        drawn = self.js("return window.dishClass")
        self.assertEqual(drawn["column"], "population")
        csvs = [f for f in files if f.endswith(".csv")]
        table = plot_runs.read_table([plot_runs.Source(f) for f in csvs], ["population"])
        plot_runs.name_conditions(table.runs)
        mean, low, high = plot_runs.summarise(table, "population", False)
        _, of_cell, day_of_cell = table.cells()
        names = list(table.conditions())
        expected = {}
        for k in range(len(mean)):
            expected.setdefault(names[of_cell[k]], {})[int(day_of_cell[k])] = (
                mean[k], low[k], high[k])
        self.assertEqual(sorted(expected), [c["name"] for c in drawn["conditions"]])
        for c in drawn["conditions"]:
            for i, day in enumerate(drawn["days"]):
                with self.subTest(condition=c["name"], day=day):
                    want = expected[c["name"]][day]
                    got = (c["mean"][i], c["low"][i], c["high"][i])
                    for w, g in zip(want, got):
                        self.assertAlmostEqual(g, w, places=9)
        # Some interval is wider than nothing, and none below 0.
        self.assertTrue(any(h > lo for c in drawn["conditions"]
                            for lo, h in zip(c["low"], c["high"])))
        self.assertTrue(all(lo >= 0 for c in drawn["conditions"] for lo in c["low"]))


# (width, height) of the screens the page is laid out for.
SIZES = [(1366, 768), (1024, 768), (768, 1024)]


class DishLayoutTest(LessonsTest):

    def size(self, width, height):
        self.browser.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
            "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})

    def tearDown(self):
        self.browser.driver.execute_cdp_cmd("Emulation.clearDeviceMetricsOverride", {})

    def axe(self):
        """axe-core's serious and critical findings in the page and its plate's frame."""
        path = os.path.join(os.path.dirname(os.path.abspath(browser_dir())), "dish-npm",
                            "node_modules", "axe-core", "axe.min.js")
        with open(path) as f:
            source = f.read()
        self.js("""
            const source = arguments[0];
            (0, eval)(source);
            for (const frame of document.querySelectorAll('iframe'))
                if (frame.contentWindow && !frame.contentWindow.axe)
                    frame.contentWindow.eval(source);""", source)
        found = self.browser.driver.execute_async_script("""
            const done = arguments[arguments.length - 1];
            axe.run(document, {resultTypes: ['violations']})
                .then((r) => done(r.violations.map((v) => [v.id, v.impact,
                                                           v.nodes.map((n) => n.target)])))
                .catch((e) => done([['axe failed', String(e), []]]));""")
        return [v for v in found if v[1] in ("serious", "critical")]

    def layout_faults(self):
        """What is cut or out of reach: a page wider than the screen, the field or a control
        beyond its right edge."""
        return self.js("""
            const width = document.documentElement.clientWidth;
            const faults = [];
            if (document.documentElement.scrollWidth > width)
                faults.push('the page scrolls sideways: ' +
                            document.documentElement.scrollWidth + ' > ' + width);
            const shown = (e) => e.getClientRects().length > 0 &&
                getComputedStyle(e).visibility !== 'hidden';
            for (const e of document.querySelectorAll(
                    '#canvas, #treatment-frame, button, input, select, textarea, summary, a')) {
                if (!shown(e)) continue;
                const r = e.getBoundingClientRect();
                if (r.left < 0 || r.right > width + 0.5)
                    faults.push((e.id || e.textContent.trim()) + ' reaches ' + r.right);
            }
            return faults;""")

    def states(self):
        """Each state the page is used in, reached from a fresh page: (name, address, set)."""
        def founders():
            pass

        def guide_closed():
            self.browser.driver.find_element("css selector", "#guide summary").click()

        def explained():
            self.click("explain")
            self.browser.driver.find_element("css selector", "#parameters summary").click()

        def pair():
            self.browser.wait(lambda: self.js("return window.dishPairReady === true"),
                              what="the pair")
            self.click("pair-step")

        def class_results():
            self.browser.driver.find_element("css selector", "#class-results summary").click()
            self.js("""
                const csv = (seed, m) => 'day,population\\n1,' + (50 + seed) + '\\n51,' +
                    (60 + 3 * seed * m) + '\\n';
                const files = [];
                for (const m of [2, 8])
                    for (const seed of [1, 2, 3]) {
                        const text = csv(seed, m);
                        const name = 'run-' + m + '-' + seed;
                        files.push(new File([text], name + '.csv'));
                        files.push(new File([JSON.stringify({seed: seed,
                            parameters: {mutations: m}})], name + '.json'));
                    }
                window.dishLessons.addClassFiles(files);""")
            self.browser.wait(lambda: self.js("return window.dishClass"), what="the class")

        return [("plain", "?seed=3&stopday=101", None),
                ("founders", "?seed=3&paused=1", founders),
                ("guide closed, help and parameters open", "?seed=3&paused=1", explained),
                ("guide closed", "?seed=3&paused=1", guide_closed),
                ("control and treatment", "?seed=3&paused=1&every=100#treatment=mutations%3D8",
                 pair),
                ("class results", "?seed=3&paused=1", class_results)]

    def test_every_state_fits_each_screen_and_axe_finds_no_serious_fault(self):
        for width, height in SIZES:
            for name, query, reach in self.states():
                with self.subTest(size=(width, height), state=name):
                    self.size(width, height)
                    self.open(query)
                    if reach:
                        reach()
                    self.assertEqual(self.layout_faults(), [])
                    self.assertEqual(self.axe(), [])
                    # The field is seen whole, beside or under the controls.
                    field = self.js("return document.getElementById('canvas')"
                                    ".getBoundingClientRect().toJSON()")
                    self.assertLessEqual(field["right"], width)
                    self.assertGreater(field["width"], 0)


if __name__ == "__main__":
    unittest.main()
