#!/usr/bin/python3
"""tools/plot_runs.py on small CSVs made here: a study's merged CSV and runs' own CSVs are
read with every value under its own column, drawn as the per-day mean over seeds with the
95% interval that Student's t gives for each day's number of seeds (held to a computation
of its own here, cell by cell), and merged again with a seed column; empty cells are gaps,
a count's interval stays at or above 0, the legend covers no panel, and every column of the
lab's own CSV can be drawn.
Usage: test_plot_runs.py SOURCE_DIR [PONDMICE_LAB]"""
import contextlib
import io
import json
import math
import os
import random
import statistics
import subprocess
import sys
import tempfile

from scipy import stats

# A study's merged CSV: the condition, the parameter the study sets, the seed, then the
# run's columns. Every value differs from every other, so that a value read under another
# column shows.
STUDY = """condition,mutations,seed,day,population,food
few,2,1,1,50,1000
few,2,1,101,61,1200
few,2,2,1,52,1010
few,2,2,101,67,1260
many,8,1,1,53,1020
many,8,1,101,71,1300
many,8,2,1,55,1030
many,8,2,101,79,1380
"""
COLUMNS = ["day", "population", "food"]


def fail(message):
    sys.exit(f"test_plot_runs: {message}")


def study_rows():
    """(condition, seed) -> the run's rows, each a dict by column."""
    lines = [line.split(",") for line in STUDY.splitlines()]
    header = lines[0]
    runs = {}
    for line in lines[1:]:
        row = dict(zip(header, line))
        runs.setdefault((row["condition"], row["seed"]), []).append(
            {c: row[c] for c in COLUMNS})
    return runs


class Axis:
    """Keeps what draw_panel draws on it: each line by its label, each band by its colour."""

    transAxes = None

    def __init__(self):
        self.lines = {}
        self.colours = {}
        self.bands = []

    def plot(self, days, values, label=None, color=None, **_):
        self.lines[label] = (list(days), list(values))
        self.colours[label] = color

    def fill_between(self, days, lows, highs, where=None, color=None, **_):
        self.bands.append({"colour": color, "days": list(days), "lows": list(lows),
                           "highs": list(highs), "where": list(where)})

    def text(self, *_, **__):
        pass

    def set_ylabel(self, *_):
        pass

    def set_yscale(self, *_):
        pass

    def grid(self, *_, **__):
        pass


def table_of(plot_runs, paths, columns):
    """The tool's rows of the columns named, its runs' conditions named."""
    table = plot_runs.read_table([plot_runs.Source(p) for p in paths], columns)
    plot_runs.name_conditions(table.runs)
    return table


def write(work, name, text):
    path = os.path.join(work, name)
    with open(path, "w") as f:
        f.write(text)
    return path


# Two seeds of one condition: on day 1 the counts are 0 and 10, whose t interval over two
# seeds (12.71 times the standard error 5) reaches far below 0; change, a column that goes
# below 0, keeps its interval as it is. mrca_depth is empty on day 1 for both seeds and on
# day 11 for one; mrca_age is empty everywhere.
GAPS = """condition,seed,day,population,change,mrca_depth,mrca_age
c,1,1,0,-10,,
c,1,11,30,4,5,
c,1,21,40,6,7,
c,2,1,10,8,,
c,2,11,32,5,,
c,2,21,44,7,9,
"""


def check_gaps_and_floor(plot_runs, work):
    """A panel's mean has a gap on a day with no value and is the mean of the values there
    are on the others; the interval of a column that never goes below 0 is clipped at 0, of
    one that does is not; a column's empty rows are said once on standard error."""
    table = table_of(plot_runs, [write(work, "gaps.csv", GAPS)],
                     ["population", "change", "mrca_depth"])
    t = stats.t.ppf(0.975, 1)
    half = t * 5  # the standard error of 0 and 10 is 5
    for column, days, means, low_day_1 in (
            ("population", [1, 11, 21], [5.0, 31.0, 42.0], 0.0),
            ("change", [1, 11, 21], [-1.0, 4.5, 6.5], -1.0 - t * 9),
            ("mrca_depth", [1, 11, 21], [math.nan, 5.0, 8.0], None)):
        axis = Axis()
        plot_runs.draw_panel(axis, table, column, True, False)
        drawn_days, drawn = axis.lines["mean"]
        if drawn_days != days or not all(
                (math.isnan(a) and math.isnan(b)) or abs(a - b) < 1e-9
                for a, b in zip(drawn, means)):
            fail(f"{column}: the mean drawn as {drawn} on {drawn_days}, not {means}")
        if len(axis.bands) != 1:
            fail(f"{column}: {len(axis.bands)} bands drawn, not one")
        lows, highs = axis.bands[0]["lows"], axis.bands[0]["highs"]
        if low_day_1 is None:
            # One value on day 11, none on day 1: no interval on either.
            if not (math.isnan(lows[0]) and math.isnan(lows[1]) and lows[2] >= 0):
                fail(f"{column}: the interval's lows drawn as {lows}")
            continue
        if abs(lows[0] - low_day_1) > 1e-3:
            fail(f"{column}: the interval on day 1 drawn from {lows[0]}, not {low_day_1}")
        if column == "population" and abs(highs[0] - (5 + half)) > 1e-3:
            fail(f"population: the interval on day 1 drawn up to {highs[0]}, not {5 + half}")
        if column == "population" and min(lows) < 0:
            fail(f"population: the interval goes below 0: {lows}")
    done = run_tool(SOURCE, "--out", os.path.join(work, "gaps.png"), "--columns",
                    "population,mrca_depth,mrca_age,mrca_depth", os.path.join(work, "gaps.csv"))
    said = done.stderr.splitlines()
    for line in ("plot_runs: mrca_depth: 3 of 6 rows empty, drawn as gaps",
                 "plot_runs: mrca_age: all 6 rows empty, its panel is left empty"):
        if done.returncode != 0 or said.count(line) != 1:
            fail(f"gaps: status {done.returncode}, said {said}, not once {line!r}")
    if any("population" in line for line in said):
        fail(f"gaps: a full column said to have gaps: {said}")


def uneven_study(rng):
    """A study of three conditions of 2, 3 and 6 seeds, its rows shuffled: a run lacks a day
    now and then and a cell is empty now and then, population has zeros and energy goes below
    0. Each day of a condition thus has anything from no value to six, and the conditions
    first come in no set order."""
    rows = []
    for condition, seeds in (("small", 2), ("middle", 3), ("large", 6)):
        for seed in range(1, seeds + 1):
            for day in range(0, 200, 10):
                if rng.random() < 0.15:
                    continue
                population = "" if rng.random() < 0.2 else str(rng.randrange(0, 40))
                energy = "" if rng.random() < 0.1 else f"{rng.uniform(-5, 60):.3f}"
                rows.append(f"{condition},{2 * seeds},{seed},{day},{population},{energy}")
    rng.shuffle(rows)
    return "condition,mutations,seed,day,population,energy\n" + "\n".join(rows) + "\n"


def expected_panel(text, column, log):
    """Computed here cell by cell from the CSV's text: each condition, in the order it first
    comes, with its number of seeds and for each of its days the mean, and the low and high
    ends of the 95% interval (NaN for fewer than two values; the low end at or above 0 when
    the column is, and on a log scale at or above the day's lowest value when that is above
    0)."""
    lines = [line.split(",") for line in text.splitlines()]
    at = lines[0].index(column)
    cells, seeds, every = {}, {}, []
    for line in lines[1:]:
        seen = cells.setdefault(line[0], {}).setdefault(int(line[3]), [])
        seeds.setdefault(line[0], set()).add(line[2])
        try:
            value = float(line[at])
        except ValueError:
            continue
        seen.append(value)
        every.append(value)
    result = {}
    for condition, by_day in cells.items():
        days, means, lows, highs = sorted(by_day), [], [], []
        for day in days:
            values = by_day[day]
            n = len(values)
            mean = sum(values) / n if n else math.nan
            means.append(mean)
            if n < 2:
                lows.append(math.nan)
                highs.append(math.nan)
                continue
            half = stats.t.ppf(0.975, n - 1) * statistics.stdev(values) / math.sqrt(n)
            low = mean - half
            if min(every) >= 0:
                low = max(low, 0.0)
            if log and min(values) > 0:
                low = max(low, min(values))
            lows.append(low)
            highs.append(mean + half)
        result[condition] = (len(seeds[condition]), days, means, lows, highs)
    return result


def close(drawn, wanted):
    return len(drawn) == len(wanted) and all(
        (math.isnan(a) and math.isnan(b)) or abs(a - b) <= 1e-9 * max(1.0, abs(b))
        for a, b in zip(drawn, wanted))


def check_intervals(plot_runs, work):
    """On a study of uneven seeds, empty cells and shuffled rows, each condition's mean and
    interval on each day are those computed here, with its day's own number of seeds, on a
    linear and a log scale; a cell that is no number is a gap like an empty one; a study in
    two CSVs is drawn as in one; and the merged CSV has each run's rows together, the runs in
    the order they first come."""
    text = uneven_study(random.Random(7))
    if ",," not in text:
        fail("the uneven study has no empty cell to write as text")
    header, *rows = text.splitlines(keepends=True)
    large = [r for r in rows if r.startswith("large,")]
    split = [header + "".join(r for r in rows if r not in large), header + "".join(large)]
    for name, texts in (("empty cells", [text]),
                        ("a cell of text", [text.replace(",,", ",x,", 1)]),
                        ("two CSVs", split)):
        paths = [write(work, f"uneven-{i}.csv", t) for i, t in enumerate(texts)]
        table = table_of(plot_runs, paths, ["population", "energy"])
        # The rows as one CSV, in the order the tool is given them.
        whole = texts[0] + "".join(t.split("\n", 1)[1] for t in texts[1:])
        for column, log in (("population", False), ("population", True), ("energy", False),
                            ("energy", True)):
            where = f"{name}: {column}{' on a log scale' if log else ''}"
            axis = Axis()
            plot_runs.draw_panel(axis, table, column, False, log)
            expected = expected_panel(whole, column, log)
            if len(axis.bands) != len(expected):
                fail(f"{where}: {len(axis.bands)} bands for {len(expected)} conditions")
            for k, (condition, (seeds, days, means, lows, highs)) in enumerate(expected.items()):
                label = f"{condition} (mean of {seeds} seeds)"
                if axis.colours.get(label) != f"C{k}":
                    fail(f"{where}: {label} not drawn as C{k}: {axis.colours}")
                drawn_days, drawn = axis.lines[label]
                if drawn_days != days or not close(drawn, means):
                    fail(f"{where}: {condition}'s mean drawn as {drawn} on {drawn_days}, "
                         f"not {means} on {days}")
                band = axis.bands[k]
                banded = [not math.isnan(v) for v in lows]
                if band["colour"] != f"C{k}" or band["days"] != days or \
                        band["where"] != banded or not close(band["lows"], lows) or \
                        not close(band["highs"], highs):
                    fail(f"{where}: {condition}'s interval drawn from {band['lows']} to "
                         f"{band['highs']}, not from {lows} to {highs}")
    merged = os.path.join(work, "uneven-merged.csv")
    done = run_tool(SOURCE, "--out", os.path.join(work, "uneven.png"), "--merged", merged,
                    "--columns", "population,energy", write(work, "uneven.csv", text))
    if done.returncode != 0:
        fail(f"uneven study: status {done.returncode}: {done.stderr}")
    runs = {}
    for line in text.splitlines()[1:]:
        cells = line.split(",")
        runs.setdefault((cells[0], cells[2]), []).append(",".join(cells[2:]))
    with open(merged) as f:
        written = f.read()
    wanted = "seed,day,population,energy\n" + "".join(
        row + "\n" for rows in runs.values() for row in rows)
    if written != wanted:
        fail(f"uneven study: merged as\n{written}not\n{wanted}")


def check_legend(plot_runs, path):
    """The legend of a figure of two conditions covers no panel's data area."""
    table = table_of(plot_runs, [path], ["population", "food"])
    fig = plot_runs.draw_figure(table, ["population", "food", "population"], set())
    fig.canvas.draw()
    renderer = fig.canvas.get_renderer()
    legends = [a.get_legend() for a in fig.axes if a.get_legend()] + list(fig.legends)
    panels = [a for a in fig.axes if a.lines]
    if len(legends) != 1 or len(panels) != 3:
        fail(f"{len(legends)} legends and {len(panels)} panels drawn, not one and three")
    box = legends[0].get_window_extent(renderer)
    for panel in panels:
        if box.overlaps(panel.get_window_extent(renderer)):
            fail(f"the legend at {box} covers the panel of {panel.get_ylabel()}")


# Columns that on most rows follow population: nearly every critter has a genome of its own,
# so each of these draws population's curve again.
FOLLOW_POPULATION = {"population", "distinct_genomes", "genome_shannon", "genome_simpson",
                     "distinct_phenotypes", "phylogenetic_diversity", "tree_members"}


def check_lab_csv(plot_runs, lab, work):
    """On the CSV of a real run: the default panels are the lab's columns and draw at most
    one curve that follows population; every column can be drawn, alone or all at once; a
    column that is not there is one line naming those that are, with status 2."""
    path = os.path.join(work, "lab.csv")
    done = subprocess.run([lab, "run", "--seed", "1", "--days", "300", "--every", "10",
                           "--csv", path], capture_output=True, text=True)
    if done.returncode != 0:
        fail(f"pondmice-lab run: status {done.returncode}: {done.stderr}")
    with open(path) as f:
        header = f.readline().strip().split(",")
    defaults = plot_runs.DEFAULT_COLUMNS.split(",")
    if not set(defaults) <= set(header):
        fail(f"default columns {defaults} not all in the lab's {header}")
    if len(set(defaults) & FOLLOW_POPULATION) > 1:
        fail(f"the default panels {defaults} draw population's curve more than once")
    png = os.path.join(work, "lab.png")
    # Each column in turn through the tool's own main here, which is quicker than a process
    # each; then all at once as a user runs it.
    for column in header:
        for log in ([], ["--log", column]):
            if os.path.exists(png):
                os.remove(png)
            sys.argv = ["plot_runs.py", "--out", png, "--columns", column, *log, path]
            said = io.StringIO()
            try:
                with contextlib.redirect_stderr(said):
                    plot_runs.main()
            except SystemExit as e:
                fail(f"--columns {column} {log}: ended with {e.code}: {said.getvalue()}")
            plt.close("all")
            if not os.path.exists(png):
                fail(f"--columns {column} {log}: no PNG")
    for log in ([], ["--log", "all"]):
        os.remove(png)
        done = run_tool(SOURCE, "--out", png, "--columns", ",".join(header), *log, path)
        if done.returncode != 0 or "Traceback" in done.stderr or not os.path.exists(png):
            fail(f"--columns all of them {log}: status {done.returncode}: {done.stderr}")
    done = run_tool(SOURCE, "--out", png, "--columns", "population,nope", path)
    said = done.stderr.splitlines()
    if done.returncode != 2 or len(said) != 1 or "no column nope" not in said[0] or \
            not all(c in said[0] for c in header):
        fail(f"--columns nope: status {done.returncode}: {said}")


def check_environments(plot_runs, lab, work):
    """Runs of the same parameters in two environments are two conditions, named by the
    environment's file and hash, never averaged into one; runs of one environment stay one."""
    environment = os.path.join(SOURCE, "data", "environments", "gradient.toml")
    folders = []
    for name, extra in (("plain-1", []), ("plain-2", []),
                        ("gradient-1", ["--environment", environment]),
                        ("gradient-2", ["--environment", environment])):
        folder = os.path.join(work, "environments", name)
        os.makedirs(folder)
        seed = name.split("-")[1]
        done = subprocess.run([lab, "run", "--seed", seed, "--days", "100", "--every", "50",
                               "--csv", "run.csv", "--manifest", "run.json", *extra],
                              cwd=folder, capture_output=True, text=True)
        if done.returncode != 0:
            fail(f"pondmice-lab run {name}: status {done.returncode}: {done.stderr}")
        folders.append(folder)
    with open(os.path.join(folders[2], "run.json")) as f:
        digest = json.load(f)["environment"]["hash"][:8]
    table = plot_runs.read_table([plot_runs.Source(f) for f in folders], ["population"])
    plot_runs.name_conditions(table.runs)
    found = sorted((r.condition, r.seed) for r in table.runs)
    wanted = sorted([("environment=none", "1"), ("environment=none", "2"),
                     (f"environment=gradient.toml:{digest}", "1"),
                     (f"environment=gradient.toml:{digest}", "2")])
    if found != wanted:
        fail(f"runs in two environments read as {found}, not {wanted}")


def check_study(plot_runs, path):
    """Each run of the study has the run's columns, each value under the column it was
    written under, and a panel's means are those of the column over the seeds."""
    table = table_of(plot_runs, [path], COLUMNS[1:])
    runs = table.runs
    expected = study_rows()
    if [(r.condition, r.seed) for r in runs] != list(expected):
        fail(f"the study's runs read as {[(r.condition, r.seed) for r in runs]}")
    for i, run in enumerate(runs):
        where = f"{run.condition} seed {run.seed}"
        if run.header != COLUMNS:
            fail(f"{where}: the columns read as {run.header}")
        for column in COLUMNS[1:]:
            days, values = table.series(i, column)
            want = expected[(run.condition, run.seed)]
            if list(days) != [int(r["day"]) for r in want] or \
                    list(values) != [float(r[column]) for r in want]:
                fail(f"{where}: {column} read as {list(values)} on days {list(days)}")
    axis = Axis()
    plot_runs.draw_panel(axis, table, "population", False, False)
    for name, means in (("few", [51.0, 64.0]), ("many", [54.0, 75.0])):
        drawn = axis.lines.get(f"{name} (mean of 2 seeds)")
        if drawn != ([1, 101], means):
            fail(f"{name}: population's mean drawn as {drawn}, not days 1, 101 at {means}")


def run_tool(source, *arguments):
    return subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "plot_runs.py"),
                           *arguments], capture_output=True, text=True)


def check_command(source, work, study):
    """The tool draws a PNG and merges runs with a seed column before their own, from a
    study's CSV and from runs' folders alike."""
    runs_csv = []
    for seed in ("4", "7"):
        folder = os.path.join(work, f"seed-{seed}")
        os.mkdir(folder)
        with open(os.path.join(folder, "run.csv"), "w") as f:
            f.write(f"day,population,food\n1,{seed}0,{seed}00\n101,{seed}1,{seed}01\n")
        runs_csv.append(folder)
    merged_runs = "seed,day,population,food\n4,1,40,400\n4,101,41,401\n7,1,70,700\n7,101,71,701\n"
    expected = study_rows()
    merged_study = "seed," + ",".join(COLUMNS) + "\n" + "".join(
        f"{seed},{row['day']},{row['population']},{row['food']}\n"
        for (_, seed), rows in expected.items() for row in rows)
    for name, given, merged in (("runs", runs_csv, merged_runs),
                                ("study", [study], merged_study)):
        png, out = os.path.join(work, f"{name}.png"), os.path.join(work, f"{name}.csv")
        done = run_tool(source, "--out", png, "--merged", out, "--columns", "population,food",
                        *given)
        if done.returncode != 0:
            fail(f"{name}: status {done.returncode}: {done.stderr}")
        with open(png, "rb") as f:
            if f.read(8) != b"\x89PNG\r\n\x1a\n":
                fail(f"{name}: no PNG")
        with open(out) as f:
            written = f.read()
        if written != merged:
            fail(f"{name}: merged as\n{written}not\n{merged}")


SOURCE = None
plt = None


def main():
    global SOURCE
    source = SOURCE = sys.argv[1]
    lab = sys.argv[2] if len(sys.argv) > 2 else None
    with tempfile.TemporaryDirectory(prefix="pondmice-plot-") as work:
        # matplotlib's caches and Python's compiled module stay out of the tools folder and
        # the home directory.
        os.environ["MPLCONFIGDIR"] = os.path.join(work, "matplotlib")
        sys.dont_write_bytecode = True
        sys.path.insert(0, os.path.join(source, "tools"))
        import plot_runs
        global plt
        plt = plot_runs.plt
        study = os.path.join(work, "merged.csv")
        with open(study, "w") as f:
            f.write(STUDY)
        check_study(plot_runs, study)
        check_command(source, work, study)
        check_gaps_and_floor(plot_runs, work)
        check_intervals(plot_runs, work)
        check_legend(plot_runs, study)
        if lab:
            check_lab_csv(plot_runs, lab, work)
            check_environments(plot_runs, lab, work)
        else:
            print("a build without pondmice-lab: not drawn from the lab's own CSV")
    print("plot_runs reads, draws and merges every column under its name")


if __name__ == "__main__":
    main()
