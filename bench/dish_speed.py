"""The dish's speed in headless Chromium: days per second paused, at one day a frame and as
fast as it goes (with "draw every day" ticked, as the page starts, and unticked), beside
pondmice-lab run's headless figure for the same seed and days, and the size of every file
of the page's folder. Not a test: figures to read.

    /usr/bin/python3 bench/dish_speed.py --web-dir build-web/web --lab build/src/lab/pondmice-lab
"""

import argparse
import os
import re
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "web"))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--web-dir", required=True)
    parser.add_argument("--lab", required=True)
    parser.add_argument("--seed", type=int, default=4)
    parser.add_argument("--seconds", type=float, default=5.0, help="each measurement's length")
    args = parser.parse_args()
    os.environ["PONDMICE_WEB_DIR"] = args.web_dir
    import browser

    site = browser.copy_site()
    server = browser.Server(site)
    b = browser.Browser()
    figures = []
    try:
        def day():
            text = b.js("return document.getElementById('status').textContent")
            return int(re.match(r"day (\d+)", text).group(1))

        def measure(label):
            start, t0 = day(), time.monotonic()
            time.sleep(args.seconds)
            days, seconds = day() - start, time.monotonic() - t0
            figures.append((label, days, days / seconds))
            return start, day()

        b.open(server.url + "dish.html?seed=%d&paused=1" % args.seed)
        b.wait(lambda: b.js("return window.dishReady === true"), what="the dish")
        measure("paused")
        b.js("document.querySelector(\"#speed option[value='1']\").selected = true;"
             "document.getElementById('speed').dispatchEvent(new Event('change'));"
             "document.getElementById('pause').click();")
        measure("1 day a frame, ticked")
        b.js("document.querySelector(\"#speed option[value='0']\").selected = true;"
             "document.getElementById('speed').dispatchEvent(new Event('change'));")
        first, _ = measure("as fast as it goes, ticked")
        b.canvas_point(25, 100)  # the check box: unticked
        first, last = measure("as fast as it goes, unticked")
    finally:
        b.quit()
        server.stop()
    t0 = time.monotonic()
    subprocess.run([args.lab, "run", "--seed", str(args.seed), "--days", str(last - 1)],
                   check=True, capture_output=True)
    lab_seconds = time.monotonic() - t0
    print("%-32s %10s %12s" % ("dish", "days", "days/s"))
    for label, days, rate in figures:
        print("%-32s %10d %12.0f" % (label, days, rate))
    print("%-32s %10d %12.0f  (days 1 to %d, headless)" %
          ("pondmice-lab run", last - 1, (last - 1) / lab_seconds, last))
    print("\nfiles of %s:" % args.web_dir)
    for name in sorted(os.listdir(args.web_dir)):
        print("  %-22s %9d bytes" % (name, os.path.getsize(os.path.join(args.web_dir, name))))


if __name__ == "__main__":
    main()
