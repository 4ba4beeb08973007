#!/usr/bin/python3
"""Plots pondmice-lab runs by condition, and merges their CSVs.

Each RUN is a run's directory (holding run.csv and its manifest run.json, as
tools/sweep.sbatch and tools/study.sbatch write them), a run's CSV file (its manifest, if
any, is the same name with .json), or the merged CSV of a study (`pondmice-lab study
merge`, whose first column is the condition). Runs are grouped into conditions: a study's
by its condition column, other runs by the world parameters in their manifests (the ones
that differ between runs name the condition). The seed comes from the manifest, else from
the directory's name.

Each panel is one CSV column over days: for each condition the mean over its seeds and the
95% interval of that mean (Student's t over the seeds), the legend, below the panels, naming
the condition and its number of seeds. With one condition each seed is drawn too, as a thin
line. Any column of the CSV can be drawn. An empty cell (the common ancestor's columns while
several lineages live, mean_pairwise_distance with fewer than two critters) is a gap in the
lines, said once a column on standard error; a column with no number at all (or a hash) is
said and its panel left empty. The interval of a column whose every value is at or above 0
(all of the lab's: counts, energies, depths, distances and indices) is clipped at 0.

  /usr/bin/python3 tools/plot_runs.py --out sweep.png --merged sweep.csv runs/seed-*
  /usr/bin/python3 tools/plot_runs.py --out study.png --columns population,food \\
      --log food mutation-runs/merged.csv
"""
import argparse
import csv
import json
import math
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
from scipy import stats  # noqa: E402

# Population with the births that keep it and the critters' mean energy, how many founders'
# lines remain, and how far apart the living are in the tree. Not distinct_genomes, the
# genome and phenotype indices or phylogenetic_diversity: on most rows those follow population
# (nearly every critter has a genome of its own), so their panels would repeat its curve.
DEFAULT_COLUMNS = "population,births,mean_energy,lineages,mean_pairwise_distance"


def refuse(message):
    """A fault in the command line: one line, status 2."""
    print(f"plot_runs: {message}", file=sys.stderr)
    sys.exit(2)


def number(cell):
    """A cell's value, NaN for an empty cell or one that is not a number."""
    try:
        return float(cell)
    except ValueError:
        return math.nan


class Run:
    def __init__(self, condition, seed, header, rows):
        self.condition = condition  # a dict of parameters, or a study's condition name
        self.seed = seed
        self.header = header
        self.rows = rows


def locate(run):
    """The CSV and manifest paths of one run argument."""
    if os.path.isdir(run):
        return os.path.join(run, "run.csv"), os.path.join(run, "run.json")
    return run, os.path.splitext(run)[0] + ".json"


def dashed(name):
    """A record field's name as the options and studies write it: initialFood is
    initial-food."""
    return re.sub(r"([A-Z])", lambda m: "-" + m.group(1).lower(), name)


def read_manifest(csv_path, manifest_path):
    """The seed and the parameters of a run."""
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
        parameters = {dashed(k): v for k, v in manifest.get("parameters", {}).items()}
        return str(manifest["seed"]), parameters
    name = os.path.basename(os.path.dirname(os.path.abspath(csv_path)))
    found = re.search(r"(\d+)$", name)
    return (found.group(1) if found else name), {}


def read_table(path):
    try:
        with open(path, newline="") as f:
            return list(csv.reader(f))
    except OSError as e:
        sys.exit(f"plot_runs: {path}: {e.strerror}")


def read_study(path, table):
    """The runs of a merged study CSV: condition, its parameters, seed, then the run's
    columns."""
    header = table[0]
    if "seed" not in header or "day" not in header:
        sys.exit(f"plot_runs: {path}: a study's CSV has condition, seed and day columns")
    seed_at = header.index("seed")
    runs = {}
    for row in table[1:]:
        key = (row[0], row[seed_at])
        if key not in runs:
            runs[key] = Run(row[0], row[seed_at], header[seed_at + 1:], [])
        runs[key].rows.append(row[seed_at + 1:])
    return list(runs.values())


def read_runs(arguments):
    result = []
    for argument in arguments:
        csv_path, manifest_path = locate(argument)
        table = read_table(csv_path)
        if table and table[0][:1] == ["condition"]:
            result += read_study(csv_path, table)
            continue
        if not table or table[0][:1] != ["day"]:
            sys.exit(f"plot_runs: {csv_path}: not a pondmice-lab CSV (no header starting with "
                     "day or condition)")
        seed, parameters = read_manifest(csv_path, manifest_path)
        result.append(Run(parameters, seed, table[0], table[1:]))
    return result


def name_conditions(runs):
    """Gives each run a condition's name: a study's own, or the parameters that differ
    between the runs' manifests, as in "mutations=2 think-steps=16"."""
    plain = [r for r in runs if isinstance(r.condition, dict)]
    keys = sorted({k for r in plain for k in r.condition})
    varying = [k for k in keys if len({r.condition.get(k) for r in plain}) > 1]
    for r in plain:
        r.condition = " ".join(f"{k}={r.condition.get(k)}" for k in varying) or "all runs"


def mean_and_interval(values):
    """The mean, and the half-width of its 95% interval (none for a single value)."""
    n = len(values)
    mean = sum(values) / n
    if n < 2:
        return mean, None
    sd = math.sqrt(sum((v - mean) ** 2 for v in values) / (n - 1))
    return mean, stats.t.ppf(0.975, n - 1) * sd / math.sqrt(n)


def write_merged(path, runs):
    header = runs[0].header
    tmp = path + ".tmp"
    with open(tmp, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["seed"] + header)
        for run in runs:
            for row in run.rows:
                out.writerow([run.seed] + row)
    os.replace(tmp, path)


def series(run, column):
    """A run's days and its values of a column, NaN where a cell is empty or not a number
    (a hash is a name, not a quantity: all NaN)."""
    day_at, at = run.header.index("day"), run.header.index(column)
    days = [int(r[day_at]) for r in run.rows]
    if column.endswith("_hash"):
        return days, [math.nan] * len(days)
    return days, [number(r[at]) for r in run.rows]


def gaps(runs, column):
    """A line for standard error on the rows of a column with no number, or None."""
    values = [v for run in runs for v in series(run, column)[1]]
    empty = sum(1 for v in values if math.isnan(v))
    if column.endswith("_hash"):
        return f"{column}: a hash, not a quantity: its panel is left empty"
    if values and empty == len(values):
        return f"{column}: all {empty} rows empty, its panel is left empty"
    if empty:
        return f"{column}: {empty} of {len(values)} rows empty, drawn as gaps"
    return None


def draw_panel(ax, column, conditions, single, log):
    every = [v for members in conditions.values() for run in members
             for v in series(run, column)[1] if not math.isnan(v)]
    # A count (or any of the lab's quantities, none of which goes below 0) keeps its interval
    # at or above 0: the t interval of a few seeds near 0 would reach below it.
    non_negative = bool(every) and min(every) >= 0
    for colour, (name, members) in enumerate(conditions.items()):
        by_day = {}
        for run in members:
            days, values = series(run, column)
            if single:
                ax.plot(days, values, linewidth=0.7, alpha=0.6, label=f"seed {run.seed}")
            for d, v in zip(days, values):
                seen = by_day.setdefault(d, [])
                if not math.isnan(v):
                    seen.append(v)
        days = sorted(by_day)
        summary = [mean_and_interval(by_day[d]) if by_day[d] else (math.nan, None) for d in days]
        means = [m for m, _ in summary]
        colour_name = "black" if single else f"C{colour % 10}"
        label = f"{name} (mean of {len(members)} seeds)" if not single else "mean"
        ax.plot(days, means, color=colour_name, linewidth=1.8, label=label)
        lows, highs = [], []
        for d, (m, h) in zip(days, summary):
            if h is None:
                lows.append(math.nan)
                highs.append(math.nan)
                continue
            low = m - h
            if non_negative:
                low = max(low, 0.0)
            # On a logarithmic scale the band stops at the day's lowest value, above zero.
            if log and min(by_day[d]) > 0:
                low = max(low, min(by_day[d]))
            lows.append(low)
            highs.append(m + h)
        banded = [not math.isnan(v) for v in lows]
        if any(banded):
            ax.fill_between(days, lows, highs, where=banded, color=colour_name, alpha=0.2,
                            linewidth=0, label="95% interval" if single or colour == 0 else None)
    if not every:
        ax.text(0.5, 0.5, "a hash, not drawn" if column.endswith("_hash") else "empty on every row",
                transform=ax.transAxes, ha="center", va="center", color="grey")
    ax.set_ylabel(column.replace("_", " "))
    if log and every and max(every) > 0:
        ax.set_yscale("log")
    ax.grid(alpha=0.3)


LEGEND_ROW = 0.22  # inches a row of the legend takes


def draw_figure(runs, columns, log, title=None):
    """The figure: a panel a column, and below them the legend, in an axes of its own so
    that it covers no data however dense the lines."""
    conditions = {}
    for run in runs:
        conditions.setdefault(run.condition, []).append(run)
    single = len(conditions) == 1
    legend = not single or len(runs) <= 12
    entries = len(conditions) + 1 if not single else len(runs) + 2
    ncol = 2 if not single else 4
    legend_height = (math.ceil(entries / ncol) * LEGEND_ROW + 0.3) if legend else 0.01
    panel = 2.7
    fig = plt.figure(figsize=(9, panel * len(columns) + legend_height + 1.0))
    grid = fig.add_gridspec(len(columns) + 1, 1,
                            height_ratios=[panel] * len(columns) + [legend_height])
    axes = []
    for i, column in enumerate(columns):
        ax = fig.add_subplot(grid[i, 0], sharex=axes[0] if axes else None)
        draw_panel(ax, column, conditions, single, column in log)
        if i < len(columns) - 1:
            ax.tick_params(labelbottom=False)
        axes.append(ax)
    axes[-1].set_xlabel("day")
    below = fig.add_subplot(grid[len(columns), 0])
    below.axis("off")
    if legend:
        handles, labels = axes[0].get_legend_handles_labels()
        below.legend(handles, labels, fontsize="small", ncol=ncol, loc="center", frameon=False)
    title = f"{title}: " if title else "pondmice-lab: "
    fig.suptitle(f"{title}{len(runs)} run{'s' if len(runs) != 1 else ''}, {len(conditions)} "
                 f"condition{'s' if len(conditions) != 1 else ''}")
    fig.tight_layout()
    return fig


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter,
                                     epilog=__doc__.split("\n\n", 1)[1])
    parser.add_argument("--out", required=True, help="the PNG to write")
    parser.add_argument("--merged", help="also write the runs' rows as one CSV with a seed column")
    parser.add_argument("--columns", default=DEFAULT_COLUMNS,
                        help="the CSV columns to draw, one panel each, any of the CSV's "
                             f"(default {DEFAULT_COLUMNS})")
    parser.add_argument("--log", default="", metavar="COLUMNS",
                        help="a logarithmic scale on these columns (comma-separated, or all)")
    parser.add_argument("--title", help="the figure's title before the counts")
    parser.add_argument("runs", nargs="+", metavar="RUN",
                        help="a run's directory or CSV, or a study's merged CSV")
    args = parser.parse_args()

    runs = read_runs(args.runs)
    if not runs:
        sys.exit("plot_runs: no rows to plot")
    header = runs[0].header
    for run in runs:
        if run.header != header:
            sys.exit(f"plot_runs: seed {run.seed}: its columns differ from the first run's")
    columns = [c for c in args.columns.split(",") if c]
    if not columns:
        refuse("--columns: no column named")
    for c in columns:
        if c not in header:
            refuse(f"--columns: no column {c}; the columns are {', '.join(header)}")
    log = set(columns) if args.log == "all" else set(c for c in args.log.split(",") if c)
    for c in sorted(log - set(columns)):
        refuse(f"--log {c}: not a column drawn")
    if args.merged:
        write_merged(args.merged, runs)

    for c in dict.fromkeys(columns):
        said = gaps(runs, c)
        if said:
            print(f"plot_runs: {said}", file=sys.stderr)
    name_conditions(runs)
    fig = draw_figure(runs, columns, log, args.title)
    tmp = args.out + ".tmp.png"
    fig.savefig(tmp, dpi=100)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
