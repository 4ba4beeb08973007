"""Serves the browser build's folder on 127.0.0.1 and drives headless Chromium through it.

Configured through the environment (the CMake test definitions set it):
  PONDMICE_WEB_DIR        the folder that make web builds
  PONDMICE_FILE_PACKAGER  Emscripten's file packager, to give a page another font package
  PONDMICE_EXE, PONDMICE_FONT  the desktop program, to compare the two (tests/e2e/harness.py)
"""

import base64
import functools
import http.server
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "e2e"))
import harness  # noqa: E402

from selenium import webdriver  # noqa: E402
from selenium.webdriver.chrome.service import Service  # noqa: E402
from selenium.webdriver.common.action_chains import ActionChains  # noqa: E402
from selenium.webdriver.common.keys import Keys  # noqa: E402

WEB_DIR = os.environ.get("PONDMICE_WEB_DIR", "")
FILE_PACKAGER = os.environ.get("PONDMICE_FILE_PACKAGER", "")
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"


class Server:
    """A static server of one folder on a free port of 127.0.0.1; keeps every request's
    path and status."""

    def __init__(self, folder):
        self.requests = []
        log = self.requests

        class Handler(http.server.SimpleHTTPRequestHandler):
            def log_request(self, code="-", size="-"):
                log.append((self.path, int(code) if str(code).isdigit() else code))

            def log_message(self, *args):
                pass

        self.httpd = http.server.ThreadingHTTPServer(
            ("127.0.0.1", 0), functools.partial(Handler, directory=folder))
        self.url = "http://127.0.0.1:%d/" % self.httpd.server_address[1]
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.httpd.shutdown()
        self.httpd.server_close()


def package_font(folder, font_bytes):
    """Replaces the folder's font package by one holding font_bytes as font.png, or, for
    None, a package without font.png."""
    work = tempfile.mkdtemp(prefix="pondmice-font-")
    try:
        if font_bytes is None:
            name, target = "readme.txt", "readme.txt"
            data = b"no font here\n"
        else:
            name, target = "font.png", "font.png"
            data = font_bytes
        with open(os.path.join(work, name), "wb") as f:
            f.write(data)
        subprocess.run(["/usr/bin/python3", FILE_PACKAGER, "pondmice.data",
                        "--preload", "%s@%s" % (os.path.join(work, name), target),
                        "--js-output=pondmice-data.js"],
                       cwd=folder, check=True, capture_output=True, timeout=60)
    finally:
        shutil.rmtree(work, ignore_errors=True)


KEEP = object()


def copy_site(font_bytes=KEEP):
    """A copy of the built folder, with another font package unless font_bytes is KEEP."""
    folder = tempfile.mkdtemp(prefix="pondmice-site-")
    for name in os.listdir(WEB_DIR):
        shutil.copy(os.path.join(WEB_DIR, name), folder)
    if font_bytes is not KEEP:
        package_font(folder, font_bytes)
    return folder


class Browser:
    """Headless Chromium with a fresh profile; gathers the console's entries as they come."""

    def __init__(self):
        self.profile = tempfile.mkdtemp(prefix="pondmice-chromium-")
        options = webdriver.ChromeOptions()
        options.binary_location = CHROMIUM
        for flag in ("--headless", "--disable-gpu", "--disable-background-networking",
                     "--disable-component-update", "--disable-sync", "--no-first-run",
                     "--user-data-dir=" + self.profile, "--window-size=900,700"):
            options.add_argument(flag)
        if os.geteuid() == 0:
            options.add_argument("--no-sandbox")
        options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
        self.driver = webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
        self.console = []

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)

    def open(self, url):
        # Entries of the page before are dropped, read or not.
        self.driver.get_log("browser")
        self.console = []
        self.driver.get(url)

    def read_console(self):
        """Every console entry so far, as (level, message)."""
        self.console += [(e["level"], e["message"]) for e in self.driver.get_log("browser")]
        return self.console

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def output(self):
        """The lines the program wrote to standard output and standard error."""
        return self.js("return [window.pondmiceOutput || [], window.pondmiceErrors || []];")

    def shot(self):
        """The canvas's pixels as a harness.Shot."""
        w, h, data = self.js("""
            const c = document.getElementById('canvas');
            const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
            let s = '';
            for (let i = 0; i < d.length; i += 0x8000)
                s += String.fromCharCode.apply(null, d.subarray(i, i + 0x8000));
            return [c.width, c.height, btoa(s)];""")
        rgba = base64.b64decode(data)
        rgb = bytearray(3 * w * h)
        rgb[0::3], rgb[1::3], rgb[2::3] = rgba[0::4], rgba[1::4], rgba[2::4]
        return harness.Shot(w, h, bytes(rgb))

    def wait(self, accept, timeout=30, what="the page to be ready", interval=0.1):
        deadline = time.monotonic() + timeout
        while True:
            value = accept()
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("timed out after %d s waiting for %s" % (timeout, what))
            time.sleep(interval)

    def canvas_point(self, x, y):
        """Clicks the canvas at the program's pixel (x, y), however the page scales it."""
        canvas = self.driver.find_element("id", "canvas")
        w, h = self.js("const r = arguments[0].getBoundingClientRect();"
                       "return [r.width, r.height];", canvas)
        scale = w / 600.0
        ActionChains(self.driver).move_to_element_with_offset(
            canvas, int((x + 0.5) * scale - w / 2), int((y + 0.5) * scale - h / 2)).click(
            ).perform()

    def key(self, key):
        ActionChains(self.driver).send_keys(key).perform()


ESCAPE = Keys.ESCAPE
