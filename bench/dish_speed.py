"""The dish's speed in headless Chromium: days per second paused, at one day a frame and as
fast as it goes (with "draw every day" ticked, as the page starts, and unticked), beside
pondmice-lab run's headless figures for the same seed and days, the world alone and with
the CSV's rows the dish makes for its graphs, the ratios of the two, and the size of every
file of the page's folder. Not a test: figures to read.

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
    # The lab twice: the world alone, and with the rows the dish makes for its graphs (a CSV
    # row every 100 days, as the page's every), on one thread of the world's.
    labs = []
    for label, extra in (("pondmice-lab run", []),
                         ("pondmice-lab run --csv", ["--csv", os.devnull, "--every", "100"])):
        t0 = time.monotonic()
        subprocess.run([args.lab, "run", "--seed", str(args.seed), "--days", str(last - 1)] +
                       extra, check=True, capture_output=True)
        labs.append((label, (last - 1) / (time.monotonic() - t0)))
    print("%-32s %10s %12s" % ("dish", "days", "days/s"))
    for label, days, rate in figures:
        print("%-32s %10d %12.0f" % (label, days, rate))
    for label, rate in labs:
        print("%-32s %10d %12.0f  (days 1 to %d, headless)" % (label, last - 1, rate, last))
    unticked = figures[-1][2]
    for label, rate in labs:
        print("dish unticked / %-16s %.2f" % (label, unticked / rate))
    print("\nfiles of %s:" % args.web_dir)
    for name in sorted(os.listdir(args.web_dir)):
        print("  %-22s %9d bytes" % (name, os.path.getsize(os.path.join(args.web_dir, name))))


if __name__ == "__main__":
    main()
