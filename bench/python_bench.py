#!/usr/bin/env python3
"""The Python module's speed: days a second of a World against pondmice-lab run on the same
world (what the module costs over the lab), and two worlds in two threads against the same
two one after the other, on two cores of their own (the days run without the GIL, so two
threads should come near twice as fast). Prints its figures; fails below the threads' floor.

Usage: PYTHONPATH=build/python python3 bench/python_bench.py build/src/lab/pondmice-lab \\
           [--cores 2,3] [--days 20000] [--floor 1.6]"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
import threading
import time

import pondmice

# The default world, and the recorded large field's (400 by 300).
WORLDS = {
    "default": {},
    "large": {"width": 400, "height": 300, "initial_food": 240000 * 16, "min_population": 800},
}


def options(parameters):
    words = []
    for name, value in parameters.items():
        words += ["--" + name.replace("_", "-"), str(value)]
    return words


def lab_rate(lab, parameters, days, folder):
    """The days a second pondmice-lab run reports in its manifest, the best of three."""
    manifest = os.path.join(folder, "run.json")
    best = 0.0
    for _ in range(3):
        subprocess.run([lab, "run", "--seed", "1", "--days", str(days), "--manifest", manifest,
                        *options(parameters)], check=True, capture_output=True)
        with open(manifest) as f:
            best = max(best, json.load(f)["days_per_s"])
    return best


def python_rate(parameters, days):
    """The same from Python, timed as the lab times itself: the world's making and its days."""
    best = 0.0
    for _ in range(3):
        start = time.perf_counter()
        world = pondmice.World(seed=1, **parameters)
        world.run(days)
        best = max(best, days / (time.perf_counter() - start))
    return best


def thread_ratio(parameters, days):
    """Two worlds one after the other over the same two in two threads, the best of three."""
    best = 0.0
    for _ in range(3):
        worlds = [pondmice.World(seed=s, **parameters) for s in (1, 2)]
        start = time.perf_counter()
        for w in worlds:
            w.run(days)
        alone = time.perf_counter() - start
        worlds = [pondmice.World(seed=s, **parameters) for s in (1, 2)]
        threads = [threading.Thread(target=w.run, args=(days,)) for w in worlds]
        start = time.perf_counter()
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        together = time.perf_counter() - start
        best = max(best, alone / together)
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("lab")
    parser.add_argument("--cores", default="2,3", help="two free cores, as taskset names them")
    parser.add_argument("--days", type=int, default=20000)
    parser.add_argument("--floor", type=float, default=1.6)
    args = parser.parse_args()
    cores = {int(c) for c in args.cores.split(",")}
    if len(cores) != 2:
        sys.exit("--cores names two cores")
    first = min(cores)
    with tempfile.TemporaryDirectory() as folder:
        for name, parameters in WORLDS.items():
            days = args.days * 10 if name == "default" else args.days // 4
            os.sched_setaffinity(0, {first})
            lab = lab_rate(args.lab, parameters, days, folder)
            python = python_rate(parameters, days)
            print(f"{name} world, {days} days on core {first}: pondmice-lab run {lab:.0f} "
                  f"days/s, Python {python:.0f} days/s ({python / lab:.3f} of the lab's)")
    # Each world runs about a second alone, long enough that starting the threads is lost
    # in it.
    os.sched_setaffinity(0, cores)
    worst = None
    for name, days in (("default", args.days * 10), ("large", args.days // 4)):
        ratio = thread_ratio(WORLDS[name], days)
        worst = ratio if worst is None else min(worst, ratio)
        verdict = "ok" if ratio >= args.floor else "BELOW THE FLOOR"
        print(f"two {name} worlds of {days} days on cores {args.cores}: two threads "
              f"{ratio:.2f} times as fast as one after the other (floor {args.floor}): "
              f"{verdict}")
    return 0 if worst >= args.floor else 1

if __name__ == "__main__":
    sys.exit(main())
