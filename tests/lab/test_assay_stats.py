#!/usr/bin/python3
"""The assay's statistics against SciPy's and statsmodels' on the assay's own figures:
- the genome's 95% interval is Student's t interval (scipy.stats.t.interval) of its arenas'
  fitness, at several numbers of arenas, small and large.
Usage: test_assay_stats.py PONDMICE_LAB"""
import json
import math
import os
import subprocess
import sys
import tempfile

from scipy import stats

# A small fertile field with mutation on, so that the lineages' sizes differ arena by arena.
WORLD = ["--width", "30", "--height", "20", "--initial-food", "3000", "--reproduce-energy", "40",
         "--reproduce-cost", "10", "--food-energy", "8"]
WALKER = "ld r1, 2\neat\neat\neat\neat\nmove\ndiv\njmp r1\n"


def close(a, b, what, rel=1e-9):
    assert abs(a - b) <= rel * max(abs(a), abs(b), 1e-300), f"{what}: {a!r} against {b!r}"


def genome_file(lab, work, name, listing):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(subprocess.run([lab, "asm"], input=listing.encode(), check=True,
                               stdout=subprocess.PIPE).stdout)
    return path


def assay(lab, genome, work, name, *options):
    manifest = os.path.join(work, name + ".json")
    subprocess.run([lab, "assay", genome, "--manifest", manifest, "--threads", "2", *WORLD,
                    *options], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(manifest) as f:
        return json.load(f)


def check_intervals(lab, work):
    walker = genome_file(lab, work, "walker.hex", WALKER)
    for arenas in (2, 16, 31, 40, 64, 1000):
        m = assay(lab, walker, work, f"interval-{arenas}", "--arenas", str(arenas), "--days", "40")
        sizes = [a["size"] for a in m["genome_arenas"]]
        assert len(sizes) == arenas
        mean = sum(sizes) / arenas
        sd = math.sqrt(sum((x - mean) ** 2 for x in sizes) / (arenas - 1))
        assert sd > 0, f"{arenas} arenas of one size: no interval to compare"
        low, high = stats.t.interval(0.95, arenas - 1, loc=mean, scale=sd / math.sqrt(arenas))
        got = m["genome_fitness"]
        close(got["mean"], mean, f"{arenas} arenas: mean")
        close(got["low"], low, f"{arenas} arenas: low")
        close(got["high"], high, f"{arenas} arenas: high")


def main():
    lab = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="pondmice-assay-stats-") as work:
        check_intervals(lab, work)
    print("ok")


if __name__ == "__main__":
    main()
