#!/usr/bin/python3
"""Makes docs/dish-screenshot.png, the README's picture of the dish: serves the browser
build's folder on 127.0.0.1, opens dish.html in headless Chromium on a seeded world that
stops at a given day, clicks a critter for the inspector, and captures the page.

Usage: scripts/dish_screenshot.py [WEB_DIR [STOP_DAY [SEED]]]   (defaults: build-web/web,
20001, 42). Build the folder first (make web).

With --states, instead: docs/dish-STATE-WIDTHxHEIGHT.png, the page as a visitor first sees
it in each state (a plain plate, control and treatment, the founders of a paused plate, the
guide open, a class's results, a competition of two frozen genomes) on each screen it is
laid out for (1366x768, 1024x768, an upright tablet's 768x1024), in a few colours to keep the
files small. The class's results are six runs of pondmice-lab (LAB, default
build/src/lab/pondmice-lab), which also assembles the competition's genomes. Names of
states after LAB make those alone.

  scripts/dish_screenshot.py --states [WEB_DIR [LAB [STATE ...]]]
"""

import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
if sys.argv[1:2] == ["--states"]:
    del sys.argv[1]
    STATES = True
else:
    STATES = False
web_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(root, "build-web", "web"))
stop_day = sys.argv[2] if len(sys.argv) > 2 else "20001"
seed = sys.argv[3] if len(sys.argv) > 3 else "42"
if not os.path.exists(os.path.join(web_dir, "dish.wasm")):
    sys.exit("no dish in %s: build it first (make web)" % web_dir)
os.environ["PONDMICE_WEB_DIR"] = web_dir
sys.path.insert(0, os.path.join(root, "tests", "web"))
sys.path.insert(0, os.path.join(root, "tests", "e2e"))
import browser  # noqa: E402
import harness  # noqa: E402


SIZES = [(1366, 768), (1024, 768), (768, 1024)]


def save(chromium, path):
    """The page's screen as a PNG, in at most 64 colours when Pillow is there."""
    chromium.driver.save_screenshot(path)
    try:
        from PIL import Image
    except ImportError:
        return
    with Image.open(path) as image:
        small = image.convert("RGB").quantize(colors=64, dither=Image.Dither.NONE)
    small.save(path, optimize=True)


def class_runs(lab, folder):
    """Six runs of the lab, two mutation rates by three seeds, each CSV beside its manifest
    under a name of its own."""
    import subprocess
    names = []
    for mutations in (2, 8):
        for seed in (1, 2, 3):
            stem = os.path.join(folder, "m%d-seed%d" % (mutations, seed))
            subprocess.run([lab, "run", "--seed", str(seed), "--mutations", str(mutations),
                            "--days", "3000", "--every", "100", "--csv", stem + ".csv",
                            "--manifest", stem + ".json"], check=True, capture_output=True)
            names += [stem + ".csv", stem + ".json"]
    return names


def competition_genomes(lab):
    """The freezer of the competition's state: a walker, and the walker with one think step
    more a round of its loop."""
    import json
    import subprocess
    walker = "ld r1, 2\neat\neat\neat\neat\nmove\ndiv\njmp r1\ninc\ninc\n"
    slowed = "ld r1, 2\neat\neat\neat\neat\nmove\ndiv\nadd none\njmp r1\ninc\ninc\n"
    entries = []
    for name, listing in (("walker", walker), ("slowed walker", slowed)):
        done = subprocess.run([lab, "asm"], input=listing.encode(), check=True,
                              capture_output=True)
        entries.append({"name": name, "hex": done.stdout.decode()})
    return json.dumps(entries)


def states(chromium, server, files, freezer):
    """(name, address, what to do once it is ready) of each state."""
    def ready(what="the dish"):
        chromium.wait(lambda: chromium.js("return window.dishReady === true"), what=what,
                      timeout=60)

    def plain():
        chromium.wait(lambda: chromium.js("return document.getElementById('status')"
                                          ".textContent").startswith("day 3001 "),
                      timeout=120, what="the stop day")

    def pair():
        chromium.wait(lambda: chromium.js("return window.dishPair && "
                                          "window.dishPair.control === 1501"),
                      timeout=120, what="the pair's stop day")

    def guide():
        chromium.js("document.getElementById('guide').scrollIntoView()")

    def results():
        chromium.driver.find_element("css selector", "#class-results summary").click()
        chromium.driver.find_element("id", "class-files").send_keys("\n".join(files))
        chromium.wait(lambda: chromium.js("return window.dishClass"), what="the class")
        chromium.js("document.getElementById('class-results').scrollIntoView()")

    def competition():
        chromium.js("localStorage.setItem('pondmice-dish-freezer', arguments[0]);"
                    "location.reload()", freezer)
        ready()
        chromium.driver.find_element("css selector", "#competition summary").click()
        chromium.js("""
            document.getElementById('competition-a').value = '0';
            document.getElementById('competition-b').value = '1';
            document.getElementById('competition-seed').value = '43';
            document.getElementById('competition-days').value = '1000';""")
        chromium.wait(lambda: not chromium.js(
            "return document.getElementById('competition-go').disabled"), what="the button")
        chromium.driver.find_element("id", "competition-go").click()
        chromium.wait(lambda: chromium.js("return window.dishCompetition"), timeout=120,
                      what="the competition")
        chromium.js("document.getElementById('competition').scrollIntoView()")

    return [("plain", "?seed=42&every=100&stopday=3001", plain),
            ("pair", "?seed=42&every=50&stopday=1501#treatment=mutations%3D8", pair),
            ("founders", "?seed=42&paused=1", None),
            ("guide", "?seed=42&paused=1&every=100", guide),
            ("class", "?seed=43&paused=1", results),
            ("competition", "?seed=42&paused=1&think-steps=2", competition)]


server = browser.Server(web_dir)
chromium = browser.Browser()
if STATES:
    import tempfile
    lab = os.path.abspath(sys.argv[2] if len(sys.argv) > 2 else
                          os.path.join(root, "build", "src", "lab", "pondmice-lab"))
    work = tempfile.mkdtemp(prefix="pondmice-shots-")
    try:
        only = sys.argv[3:]
        everything = [name for name, _, _ in states(chromium, server, [], "")]
        for name in only:
            if name not in everything:
                sys.exit("no state %s: the states are %s" % (name, ", ".join(everything)))
        files = class_runs(lab, work) if not only or "class" in only else []
        freezer = competition_genomes(lab)
        for width, height in SIZES:
            chromium.driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride", {
                "width": width, "height": height, "deviceScaleFactor": 1, "mobile": False})
            for name, query, reach in states(chromium, server, files, freezer):
                if only and name not in only:
                    continue
                chromium.open(server.url + "dish.html" + query)
                chromium.wait(lambda: chromium.js("return window.dishReady === true"),
                              what="the dish", timeout=60)
                if reach:
                    reach()
                time.sleep(0.5)
                out = os.path.join(root, "docs", "dish-%s-%dx%d.png" % (name, width, height))
                save(chromium, out)
                print("wrote", out)
                # The next page starts with an empty freezer, as a visitor's first does.
                chromium.js("localStorage.removeItem('pondmice-dish-freezer')")
    finally:
        import shutil
        shutil.rmtree(work, ignore_errors=True)
        chromium.quit()
        server.stop()
    sys.exit(0)
try:
    chromium.driver.set_window_size(1100, 1000)
    chromium.open(server.url + "dish.html?seed=%s&every=200&stopday=%s" % (seed, stop_day))
    chromium.wait(lambda: chromium.js("return document.getElementById('status').textContent")
                  .startswith("day %s " % stop_day), timeout=300, what="the stop day")
    # Unticked, so that the speed is the page's; then a critter for the inspector.
    shot = chromium.shot()
    for cy in range(75):
        cell = None
        for cx in range(100):
            x, y = cx * 6 + 3, 12 + cy * 5 + 2
            if harness._overlaps(x - 3, y - 3, 7, 7, harness.OVERLAYS):
                continue
            if not harness.is_food(shot.pixel(x, y)):
                cell = (x, y)
                break
        if cell:
            chromium.canvas_point(*cell)
            break
    time.sleep(1)
    out = os.path.join(root, "docs", "dish-screenshot.png")
    chromium.driver.save_screenshot(out)
    print("wrote", out)
finally:
    chromium.quit()
    server.stop()
