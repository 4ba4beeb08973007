#!/usr/bin/python3
"""Makes docs/dish-screenshot.png, the README's picture of the dish: serves the browser
build's folder on 127.0.0.1, opens dish.html in headless Chromium on a seeded world that
stops at a given day, clicks a critter for the inspector, and captures the page.

Usage: scripts/dish_screenshot.py [WEB_DIR [STOP_DAY [SEED]]]   (defaults: build-web/web,
20001, 42). Build the folder first (make web).
"""

import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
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

server = browser.Server(web_dir)
chromium = browser.Browser()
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
