#!/usr/bin/python3
"""Makes docs/web-screenshot.png, the README's picture of the page: serves the browser
build's folder on 127.0.0.1, opens it in headless Chromium and captures the window after a
few seconds of a seeded world.

Usage: scripts/web_screenshot.py [WEB_DIR [SECONDS [SEED]]]   (defaults: build-web/web, 8, 1)
Build the folder first (make web). Needs Chromium, its driver and Selenium
(scripts/install-deps.sh installs them).
"""

import os
import sys
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
web_dir = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else
                          os.path.join(root, "build-web", "web"))
seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 8
seed = sys.argv[3] if len(sys.argv) > 3 else "1"
if not os.path.exists(os.path.join(web_dir, "pondmice.wasm")):
    sys.exit("no browser build in %s: build it first (make web)" % web_dir)
os.environ["PONDMICE_WEB_DIR"] = web_dir
sys.path.insert(0, os.path.join(root, "tests", "web"))
import browser  # noqa: E402

server = browser.Server(web_dir)
chromium = browser.Browser()
try:
    chromium.open(server.url + "?seed=" + seed)
    time.sleep(seconds)
    out = os.path.join(root, "docs", "web-screenshot.png")
    os.makedirs(os.path.dirname(out), exist_ok=True)
    chromium.driver.save_screenshot(out)
    print("wrote", out)
finally:
    chromium.quit()
    server.stop()
