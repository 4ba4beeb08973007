#!/usr/bin/python3
"""The assay's statistics against SciPy's and statsmodels' on the assay's own figures:
- the genome's 95% interval is Student's t interval (scipy.stats.t.interval) of its arenas'
  fitness, at several numbers of arenas, small and large;
- each knockout's p-value is scipy.stats.wilcoxon's (its defaults) of the changes from the
  genome's arenas, taken from the --arenas-csv rows, with 12 arenas (the exact distribution
  where no arena ties) and 60 (the normal approximation); its q-value is statsmodels'
  multipletests(method="fdr_bh") over the command's knockouts, and its class follows q and
  --fdr; the smallest detectable change is the paired t approximation's, from SciPy's
  quantiles.
Usage: test_assay_stats.py PONDMICE_LAB"""
import csv
import json
import math
import os
import subprocess
import sys
import tempfile
import warnings

from scipy import stats
from statsmodels.stats.multitest import multipletests

# A small fertile field with mutation on, so that the lineages' sizes differ arena by arena.
FERTILE = ["--reproduce-energy", "40", "--reproduce-cost", "10", "--food-energy", "8"]
WORLD = ["--width", "30", "--height", "20", "--initial-food", "3000", *FERTILE]
# A larger field, where the growth rate of some knockout differs in every arena.
LARGER = ["--width", "60", "--height", "40", "--initial-food", "20000", *FERTILE]
WALKER = "ld r1, 2\neat\neat\neat\neat\nmove\ndiv\njmp r1\n"


def close(a, b, what, rel=1e-9):
    assert abs(a - b) <= rel * max(abs(a), abs(b), 1e-300), f"{what}: {a!r} against {b!r}"


def genome_file(lab, work, name, listing):
    path = os.path.join(work, name)
    with open(path, "wb") as f:
        f.write(subprocess.run([lab, "asm"], input=listing.encode(), check=True,
                               stdout=subprocess.PIPE).stdout)
    return path


def assay(lab, genome, work, name, *options, world=WORLD):
    manifest = os.path.join(work, name + ".json")
    subprocess.run([lab, "assay", genome, "--manifest", manifest, "--threads", "2", *world,
                    *options], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    with open(manifest) as f:
        return json.load(f)


def check_intervals(lab, work):
    walker = genome_file(lab, work, "walker.hex", WALKER)
    for arenas in (2, 16, 31, 40, 64, 1000):
        m = assay(lab, walker, work, f"interval-{arenas}", "--arenas", str(arenas), "--days", "40",
                  "--fitness", "census")
        sizes = [a["size"] for a in m["genome_arenas"]]
        assert [a["fitness"] for a in m["genome_arenas"]] == sizes
        assert len(sizes) == arenas
        mean = sum(sizes) / arenas
        sd = math.sqrt(sum((x - mean) ** 2 for x in sizes) / (arenas - 1))
        assert sd > 0, f"{arenas} arenas of one size: no interval to compare"
        low, high = stats.t.interval(0.95, arenas - 1, loc=mean, scale=sd / math.sqrt(arenas))
        got = m["genome_fitness"]
        close(got["mean"], mean, f"{arenas} arenas: mean")
        close(got["low"], low, f"{arenas} arenas: low")
        close(got["high"], high, f"{arenas} arenas: high")


def rows_of(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def check_tests(lab, work):
    walker = genome_file(lab, work, "walker.hex", WALKER)
    # (arenas, --fdr, --fitness, field): the normal approximation (some arena unchanged);
    # the exact distribution for a knockout that changes every arena; more than 50 arenas.
    runs = [(12, "0.05", "competition", WORLD), (12, "0.05", "growth", LARGER),
            (60, "0.2", "competition", WORLD)]
    exact = 0
    for arenas, fdr, measure, world in runs:
        name = f"{arenas}-{measure}"
        sites = os.path.join(work, f"sites-{name}.csv")
        per_arena = os.path.join(work, f"arenas-{name}.csv")
        m = assay(lab, walker, work, f"tests-{name}", "--knockouts", "--arenas", str(arenas),
                  "--days", "80", "--fdr", fdr, "--fitness", measure, "--csv", sites,
                  "--arenas-csv", per_arena, world=world)
        fitness = {}
        for row in rows_of(per_arena):
            key = (row["kind"], row["offset"])
            fitness.setdefault(key, {})[int(row["arena"])] = float(row["fitness"])
        genome = fitness[("genome", "")]
        assert sorted(genome) == list(range(arenas))
        knockouts = [row for row in rows_of(sites) if row["kind"] == "knockout"]
        assert len(knockouts) == 9
        p = []
        for row in knockouts:
            mutant = fitness[("knockout", row["offset"])]
            d = [mutant[k] - genome[k] for k in range(arenas)]
            exact += arenas <= 50 and all(x != 0 for x in d)
            if all(x == 0 for x in d):
                want = 1.0  # SciPy refuses a test of nothing but zeros; the assay gives 1
            else:
                with warnings.catch_warnings():
                    warnings.simplefilter("ignore")
                    want = stats.wilcoxon(d).pvalue
            close(float(row["p"]), want, f"{arenas} arenas, knockout {row['offset']}: p")
            p.append(float(row["p"]))
        q = multipletests(p, method="fdr_bh")[1]
        significant = 0
        for row, want in zip(knockouts, q):
            close(float(row["q"]), want, f"{arenas} arenas, knockout {row['offset']}: q")
            if row["class"] != "lethal":
                expect_neutral = want > float(fdr)
                assert (row["class"] == "neutral") == expect_neutral, (row, want)
                significant += not expect_neutral
        # Something to tell apart: a lethal knockout, and a mutant that is not.
        classes = {row["class"] for row in knockouts}
        assert "lethal" in classes and "neutral" in classes, classes
        values = [genome[k] for k in range(arenas)]
        mean = sum(values) / arenas
        sd = math.sqrt(sum((x - mean) ** 2 for x in values) / (arenas - 1))
        want = ((stats.t.ppf(0.975, arenas - 1) + stats.t.ppf(0.8, arenas - 1)) * math.sqrt(2) *
                sd / math.sqrt(arenas))
        close(m["detectable_change"], want, f"{arenas} arenas: detectable change")
    assert exact > 0, "no knockout took the exact distribution"


def main():
    lab = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="pondmice-assay-stats-") as work:
        check_intervals(lab, work)
        check_tests(lab, work)
    print("ok")


if __name__ == "__main__":
    main()
