#!/usr/bin/python3
"""`study summary` on a real study (mutations 1, 2, 4 and 8 times 6 seeds, 5000 days): every
run's mean recomputed from its own CSV, and every statistic against SciPy's and statsmodels'
(kruskal, mannwhitneyu, spearmanr, multipletests with Holm, TTestIndPower, bootstrap). Over
days 2000 to 5001 the seeds' means are all different, so Mann-Whitney is exact; on day 5001
alone they are whole counts with ties, so it is the normal approximation. A small study run
in part shows the cells of too few seeds, one of one condition no tests between conditions.
Usage: test_study_summary.py PONDMICE_LAB"""
import concurrent.futures
import csv
import math
import os
import subprocess
import sys
import tempfile
import warnings

import numpy as np
from scipy import stats
from statsmodels.stats.multitest import multipletests
from statsmodels.stats.power import TTestIndPower

LAB = os.path.abspath(sys.argv[1])
# SciPy's non-central t warns of the invalid values it meets while statsmodels searches for
# its root; the roots found are checked below.
warnings.filterwarnings("ignore", category=RuntimeWarning)
MUTATIONS = (1, 2, 4, 8)
SEEDS = 6
DAYS = 5000
STUDY = f"""name = "rates"
days = {DAYS}
every = 100
save_every = {DAYS}
replicates = {SEEDS}

[grid]
mutations = [1, 2, 4, 8]
"""
# Left out of the summary: the day, and identities whose mean means nothing.
IDENTITIES = {"day", "top_genome_hash", "mrca_serial"}
BOOTSTRAP_RESAMPLES = 10000


def fail(message):
    raise AssertionError(message)


def lab(*args, status=0):
    done = subprocess.run([LAB, *args], capture_output=True, text=True)
    if done.returncode != status:
        fail(f"{' '.join(args)}: status {done.returncode}, not {status}\n"
             f"{done.stdout}{done.stderr}")
    return done


def write_study(folder, name, text):
    path = os.path.join(folder, name + ".toml")
    with open(path, "w") as f:
        f.write(text)
    return path


def run_plan(runs, only=None):
    """Runs the plan's commands from the runs' folder, two at a time, as a job array would;
    only the indices in `only` when given."""
    with open(os.path.join(runs, "plan.tsv")) as f:
        lines = [line.split("\t") for line in f.read().splitlines()[1:]]

    def go(fields):
        os.makedirs(os.path.join(runs, fields[3]), exist_ok=True)
        words = fields[4].split(" ")
        done = subprocess.run([LAB] + words[1:], cwd=runs, capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"run {fields[0]}: {done.stderr}")

    chosen = [f for f in lines if only is None or int(f[0]) in only]
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        list(pool.map(go, chosen))
    return lines


def seed_means(runs, plan, first, last):
    """{column: {(condition, seed): mean}} from every run's CSV, the rows of days first to
    last, empty cells skipped; None for a column a run has no value of."""
    means = {}
    for fields in plan:
        key = (fields[1], int(fields[2]))
        with open(os.path.join(runs, fields[3], "run.csv")) as f:
            rows = list(csv.DictReader(f))
        rows = [r for r in rows if first <= int(r["day"]) <= last]
        for column in rows[0]:
            if column in IDENTITIES:
                continue
            values = [float(r[column]) for r in rows if r[column] != ""]
            means.setdefault(column, {})[key] = float(np.mean(values)) if values else None
    return means


def read_summary(path):
    with open(path) as f:
        return list(csv.DictReader(f))


def number(cell):
    return float(cell) if cell != "" else None


def close(got, want, what, rel=1e-9, absolute=1e-12):
    if want is None or (isinstance(want, float) and math.isnan(want)):
        if got is not None and not math.isnan(got):
            fail(f"{what}: {got}, not nan")
        return
    if got is None or abs(got - want) > max(rel * abs(want), absolute):
        fail(f"{what}: {got}, not {want}")


def by_condition(values):
    groups = {}
    for (condition, seed), v in sorted(values.items(), key=lambda kv: (kv[0][0], kv[0][1])):
        if v is not None:
            groups.setdefault(condition, []).append(v)
    return groups


def check_summary(rows, means, conditions, difference=None):
    """Every row of the summary's CSV against the means recomputed and the libraries'
    figures. Returns the methods the pairs used."""
    methods = set()
    summarised = {r["column"] for r in rows}
    expected = set(means)
    if summarised != expected:
        fail(f"columns summarised: {sorted(summarised ^ expected)} differ")
    keys = {c: m for c, m in zip(conditions, MUTATIONS)}
    for column in sorted(expected):
        values = means[column]
        groups = by_condition(values)
        mine = [r for r in rows if r["column"] == column]
        kinds = {}
        for r in mine:
            kinds.setdefault(r["kind"], []).append(r)
        for r in kinds["run"]:
            want = values[(r["condition"], int(r["seed"]))]
            close(number(r["mean"]), want, f"{column} {r['condition']} seed {r['seed']}", 1e-12)
            if r["mutations"] != str(keys[r["condition"]]):
                fail(f"{column} run row: mutations {r['mutations']}")
        for r in kinds["condition"]:
            x = np.array(groups.get(r["condition"], []))
            what = f"{column} {r['condition']}"
            if int(r["n"]) != len(x):
                fail(f"{what}: n {r['n']}, not {len(x)}")
            if len(x) == 0:
                continue
            close(number(r["mean"]), float(np.mean(x)), what + " mean")
            close(number(r["sd"]), float(np.std(x, ddof=1)), what + " sd")
            low, high = number(r["low"]), number(r["high"])
            if not (x.min() <= low <= high <= x.max()):
                fail(f"{what}: interval [{low}, {high}] outside [{x.min()}, {x.max()}]")
            if x.min() == x.max():
                continue
            # Both intervals are percentiles of 10,000 bootstrap means; each end's Monte Carlo
            # error is about sqrt(q (1 - q) / B) / f(x_q), which for a near-normal bootstrap
            # distribution with standard error se is 0.027 se at q = 0.025, so the two ends
            # differ by some 0.038 se: 0.25 se is more than six of those.
            theirs = stats.bootstrap((x,), np.mean, n_resamples=BOOTSTRAP_RESAMPLES,
                                     method="percentile", random_state=12345)
            se = float(np.std(x, ddof=0)) / math.sqrt(len(x))
            for got, want, end in ((low, theirs.confidence_interval.low, "low"),
                                   (high, theirs.confidence_interval.high, "high")):
                if abs(got - want) > 0.25 * se:
                    fail(f"{what}: interval {end} {got}, SciPy's {want}, se {se}")
        if any(len(groups.get(c, [])) < 2 for c in conditions):
            # A column empty in every row of a condition's runs, such as the common
            # ancestor's while there is none: said in each test's cell.
            for r in kinds["kruskal"] + kinds["pair"] + kinds.get("power", []):
                if not r["note"].startswith(("no values in ", "fewer than 2 seeds in ")) or \
                        r["p"] not in ("", "nan"):
                    fail(f"{column}: a test of too few seeds: {r}")
            continue
        [kw] = kinds["kruskal"]
        lists = [groups[c] for c in conditions]
        try:
            h, p = stats.kruskal(*lists)
        except ValueError:  # every value the same
            h = p = float("nan")
        close(number(kw["statistic"]), h, f"{column} Kruskal-Wallis H")
        close(number(kw["p"]), p, f"{column} Kruskal-Wallis p")
        n = sum(len(g) for g in lists)
        close(number(kw["effect"]), h / (n - 1), f"{column} epsilon squared")
        pairs = kinds["pair"]
        if len(pairs) != len(conditions) * (len(conditions) - 1) // 2:
            fail(f"{column}: {len(pairs)} pairs")
        ps = []
        for r in pairs:
            x, y = np.array(groups[r["condition"]]), np.array(groups[r["other"]])
            what = f"{column} {r['condition']} - {r['other']}"
            u, p = stats.mannwhitneyu(x, y)
            close(number(r["statistic"]), float(u), what + " U")
            close(number(r["p"]), float(p), what + " p")
            ties = len(np.unique(np.concatenate([x, y]))) < len(x) + len(y)
            method = "asymptotic" if (len(x) > 8 and len(y) > 8) or ties else "exact"
            if r["method"] != method:
                fail(f"{what}: method {r['method']}, not {method}")
            methods.add(method)
            delta = (np.sum(x[:, None] > y[None, :]) - np.sum(x[:, None] < y[None, :])) / \
                (len(x) * len(y))
            close(number(r["effect"]), float(delta), what + " Cliff's delta")
            close(number(r["mean"]), float(np.mean(x) - np.mean(y)), what + " difference")
            ps.append(p)
        holm = multipletests(ps, method="holm")[1]
        for r, want in zip(pairs, holm):
            close(number(r["p_holm"]), float(want), f"{column} {r['condition']} Holm p")
        [trend] = kinds["trend"]
        k = [keys[c] for c in conditions for _ in groups[c]]
        v = [x for c in conditions for x in groups[c]]
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            rho, p = stats.spearmanr(k, v)
        close(number(trend["statistic"]), float(rho), f"{column} Spearman rho")
        close(number(trend["p"]), float(p), f"{column} Spearman p", absolute=1e-15)
        if len(kinds.get("power", [])) != len(pairs):
            fail(f"{column}: {len(kinds.get('power', []))} rows of power for {len(pairs)} pairs")
        for r in kinds["power"]:
            x, y = np.array(groups[r["condition"]]), np.array(groups[r["other"]])
            what = f"{column} {r['condition']} - {r['other']} power"
            pooled = math.sqrt(((len(x) - 1) * np.var(x, ddof=1) + (len(y) - 1) *
                                np.var(y, ddof=1)) / (len(x) + len(y) - 2))
            close(number(r["sd"]), pooled, what + " pooled sd")
            sought = np.mean(x) - np.mean(y) if difference is None else \
                difference * np.mean(np.concatenate([x, y]))
            close(number(r["mean"]), float(sought), what + " difference")
            if pooled == 0 or sought == 0:
                if r["seeds"] != "" or r["note"] == "":
                    fail(f"{what}: {r['seeds']} seeds, note {r['note']!r}")
                continue
            d = sought / pooled
            close(number(r["d"]), float(d), what + " d")
            # Past 2 seeds statsmodels' root is the one asked for; below it the tool says 2,
            # the fewest a t-test can use, where statsmodels gives up.
            if TTestIndPower().power(abs(d), 2, 0.05, ratio=1.0) < 0.8:
                n = float(np.squeeze(TTestIndPower().solve_power(
                    effect_size=abs(d), alpha=0.05, power=0.8, ratio=1.0)))
                # statsmodels stops its root search at an xtol of 1e-5 seeds; the tool's
                # root is checked by the power statsmodels finds there (both from Boost's
                # non-central t, built apart).
                solved = number(r["statistic"])
                close(solved, n, what + " solved", rel=0, absolute=1e-4)
                close(TTestIndPower().power(abs(d), solved, 0.05, ratio=1.0), 0.8,
                      what + " power at the seeds solved", rel=1e-8)
                if int(r["seeds"]) != math.ceil(n):
                    fail(f"{what}: {r['seeds']} seeds, not {math.ceil(n)}")
            elif r["seeds"] != "2":
                fail(f"{what}: {r['seeds']} seeds, not 2")
    return methods


def check_errors(folder, study, runs):
    cases = [
        (["--from", "300", "--to", "200"], 2, "--to 200 is before --from 300"),
        (["--from", "5002"], 2, "--from 5002 is out of range: allowed 0 to 5001"),
        (["--from", "150", "--to", "160"], 2,
         "no row of the runs is from day 150 to 160: they write one every 100 days"),
        (["--from", "0", "--columns", "population,nope"], 2, "--columns: no column nope"),
        (["--from", "0", "--difference", "0"], 2,
         "--difference 0 is not a number above 0 (a fraction of the mean)"),
        (["--from", "0", "--csv", study], 2,
         f"--csv {study} is the file study summary reads"),
        (["--from", "0", "--csv", os.path.join(runs, "mutations-1/seed-1/run.csv")], 2,
         f"--csv {runs}/mutations-1/seed-1/run.csv is the file "
         f"{runs}/mutations-1/seed-1/run.csv of run 1 (mutations-1, seed 1)"),
    ]
    for args, status, line in cases:
        done = lab("study", "summary", study, *args, status=status)
        if done.stderr != f"pondmice-lab study summary: {line}\n" or done.stdout:
            fail(f"{args}: {done.stdout!r} {done.stderr!r}")


def check_few(folder):
    """A study of 2 conditions x 2 seeds with one run not done, and one of one condition."""
    study = write_study(folder, "few", "name = \"few\"\ndays = 300\nevery = 100\n"
                        "replicates = 2\n\n[grid]\nmutations = [2, 8]\n")
    lab("study", "plan", study)
    runs = os.path.join(folder, "few-runs")
    done = lab("study", "summary", study, "--from", "0", status=1)
    if not done.stderr.startswith("pondmice-lab study summary: 4 of 4 runs are not done"):
        fail(f"no run done: {done.stderr!r}")
    run_plan(runs, only={1, 2, 3})
    done = lab("study", "summary", study, "--from", "0", status=1)
    if not done.stderr.startswith("pondmice-lab study summary: 1 of 4 runs are not done"):
        fail(f"a run not done: {done.stderr!r}")
    out = os.path.join(folder, "few.csv")
    done = lab("study", "summary", study, "--from", "0", "--partial", "--power", "--csv", out)
    if "not done, left out: run 4 (mutations-8, seed 2)" not in done.stdout:
        fail(f"the run left out is not named: {done.stdout}")
    rows = read_summary(out)
    if not any(r["kind"] == "pair" and r["column"] == "population" for r in rows):
        fail("no pair of population in a study run in part")
    for r in rows:
        if r["note"].startswith("no values in "):  # a column empty in every row
            continue
        if r["kind"] in ("kruskal", "pair", "power"):
            if r["note"] != "fewer than 2 seeds in mutations-8" or r["p"] not in ("", "nan"):
                fail(f"a test of one seed: {r}")
        if r["kind"] == "condition" and r["condition"] == "mutations-8" and r["n"] == "1":
            if r["sd"] != "" or r["low"] != "" or r["note"] != "fewer than 2 seeds":
                fail(f"a condition of one seed: {r}")
    one = write_study(folder, "one", "name = \"one\"\ndays = 300\nevery = 100\n"
                      "replicates = 2\n\n[grid]\nmutations = [2]\n")
    lab("study", "plan", one)
    run_plan(os.path.join(folder, "one-runs"))
    out = os.path.join(folder, "one.csv")
    done = lab("study", "summary", one, "--from", "0", "--csv", out)
    if "one condition: no tests between conditions" not in done.stdout:
        fail(f"one condition: {done.stdout}")
    kinds = {r["kind"] for r in read_summary(out)}
    if kinds != {"run", "condition"}:
        fail(f"one condition: rows of {sorted(kinds)}")


def main():
    with tempfile.TemporaryDirectory() as folder:
        study = write_study(folder, "rates", STUDY)
        lab("study", "plan", study)
        runs = os.path.join(folder, "rates-runs")
        plan = run_plan(runs)
        conditions = [f"mutations-{m}" for m in MUTATIONS]

        out = os.path.join(folder, "window.csv")
        done = lab("study", "summary", study, "--from", "2000", "--power", "--csv", out)
        for column in ("population", "births", "food", "mean_energy", "lineages"):
            if f"\n{column}\n" not in done.stdout:
                fail(f"the table has no {column}")
        methods = check_summary(read_summary(out), seed_means(runs, plan, 2000, 5001),
                                conditions)
        if "exact" not in methods:
            fail("no exact Mann-Whitney test over days 2000 to 5001")

        out = os.path.join(folder, "last.csv")
        lab("study", "summary", study, "--from", "5001", "--power", "--difference", "0.1",
            "--csv", out)
        rows = read_summary(out)
        methods = check_summary(rows, seed_means(runs, plan, 5001, 5001), conditions, 0.1)
        if "asymptotic" not in methods:
            fail("no tie on day 5001")

        # --columns chooses the CSV's columns and the table's.
        done = lab("study", "summary", study, "--from", "2000", "--columns",
                   "max_depth,food", "--csv", "-")
        lines = done.stdout.splitlines()
        if {line.split(",")[1] for line in lines[1:]} != {"max_depth", "food"} or \
                "\nmax_depth\n" not in done.stderr:
            fail(f"--columns max_depth,food: {lines[:3]} {done.stderr[:300]}")

        check_errors(folder, study, runs)
        check_few(folder)
    print("study summary: as SciPy and statsmodels say")


main()
