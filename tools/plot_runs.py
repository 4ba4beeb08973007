#!/usr/bin/python3
"""Plots pondmice-lab runs by condition, and merges their CSVs.

Each RUN is a run's directory (holding run.csv and its manifest run.json, as
tools/sweep.sbatch and tools/study.sbatch write them), a run's CSV file (its manifest, if
any, is the same name with .json), or the merged CSV of a study (`pondmice-lab study
merge`, whose first column is the condition). Runs are grouped into conditions: a study's
by its condition column, other runs by the world parameters and the environment (its file's
name and hash) in their manifests (the ones that differ between runs name the condition).
The seed comes from the manifest, else from the directory's name.

Each panel is one CSV column over days: for each condition the mean over its seeds and the
95% interval of that mean (Student's t over the seeds), the legend, below the panels, naming
the condition and its number of seeds. With one condition each seed is drawn too, as a thin
line. Any column of the CSV can be drawn. An empty cell (the common ancestor's columns while
several lineages live, mean_pairwise_distance with fewer than two critters) is a gap in the
lines, said once a column on standard error; a column with no number at all (or a hash) is
said and its panel left empty. The interval of a column whose every value is at or above 0
(all of the lab's: counts, energies, depths, distances and indices) is clipped at 0.

Only the columns drawn are read (with pandas, as numbers), so a merged study of a million
rows is drawn in a few seconds and well under a gigabyte; --merged copies every column as
it was written. It needs Debian's python3-pandas, python3-matplotlib and python3-scipy.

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
import numpy as np  # noqa: E402
import pandas as pd  # noqa: E402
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


def is_hash(column):
    """A hash is a name, not a quantity: its column is never read as numbers."""
    return column.endswith("_hash")


class Run:
    def __init__(self, condition, seed, header):
        self.condition = condition  # a dict of parameters, or a study's condition name
        self.seed = seed
        self.header = header


def locate(run):
    """The CSV and manifest paths of one run argument."""
    if os.path.isdir(run):
        return os.path.join(run, "run.csv"), os.path.join(run, "run.json")
    return run, os.path.splitext(run)[0] + ".json"


def dashed(name):
    """A record field's name as the options and studies write it: initialFood is
    initial-food."""
    return re.sub(r"([A-Z])", lambda m: "-" + m.group(1).lower(), name)


def environment_of(manifest):
    """A run's environment as a condition tells it: its file's name and the start of its hash
    ("islands.toml:3fa2b1c0"), or "none", so that runs of two environments are never one
    condition (the dish's class results name them the same way)."""
    environment = manifest.get("environment")
    if not isinstance(environment, dict) or not isinstance(environment.get("hash"), str):
        return "none"
    given = environment.get("file")
    name = given.split("/")[-1] if isinstance(given, str) else ""
    return f"{name}:{environment['hash'][:8]}"


def read_manifest(csv_path, manifest_path):
    """The seed and the parameters of a run, its environment among them."""
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            manifest = json.load(f)
        parameters = {dashed(k): v for k, v in manifest.get("parameters", {}).items()}
        parameters["environment"] = environment_of(manifest)
        return str(manifest["seed"]), parameters
    name = os.path.basename(os.path.dirname(os.path.abspath(csv_path)))
    found = re.search(r"(\d+)$", name)
    return (found.group(1) if found else name), {}


class Source:
    """One CSV given: a study's merged CSV or one run's, known from its header and first row
    before any of its rows are read. header is the run's columns (a study's after its seed)."""

    def __init__(self, argument):
        self.path, manifest_path = locate(argument)
        try:
            with open(self.path, newline="") as f:
                reader = csv.reader(f)
                full = next(reader, None)
                first = next((row for row in reader if row), None)
        except OSError as e:
            sys.exit(f"plot_runs: {self.path}: {e.strerror}")
        self.study = bool(full) and full[:1] == ["condition"]
        self.contiguous = True  # whether each run's rows come together, as merge writes them
        if self.study:
            if "seed" not in full or "day" not in full:
                sys.exit(f"plot_runs: {self.path}: a study's CSV has condition, seed and day "
                         "columns")
            self.seed_at = full.index("seed")
            self.header = full[self.seed_at + 1:]
            # A study of no rows has no runs, whose columns would have to match the others'.
            self.has_runs = first is not None
            self.seed = first[self.seed_at] if first and len(first) > self.seed_at else None
            return
        if not full or full[:1] != ["day"]:
            sys.exit(f"plot_runs: {self.path}: not a pondmice-lab CSV (no header starting with "
                     "day or condition)")
        self.header = full
        self.has_runs = True
        self.seed, self.parameters = read_manifest(self.path, manifest_path)

    def read(self, columns):
        """The rows of the columns named (with condition and seed for a study), each of
        columns as numbers: NaN for an empty cell or one that is not a number."""
        names = (["condition", "seed"] if self.study else []) + ["day"] + columns
        dtypes = {"condition": "category", "seed": "category", "day": "int64"}
        dtypes.update({c: "float64" for c in columns})
        try:
            return pd.read_csv(self.path, usecols=names, dtype=dtypes)
        except pd.errors.ParserError as e:
            sys.exit(f"plot_runs: {self.path}: {e}")
        except OSError as e:
            sys.exit(f"plot_runs: {self.path}: {e.strerror}")
        except ValueError:
            pass  # a cell that is no number, or an empty day: read as text below
        dtypes.update({c: "object" for c in ["day"] + columns})
        try:
            frame = pd.read_csv(self.path, usecols=names, dtype=dtypes)
        except (ValueError, OSError) as e:
            sys.exit(f"plot_runs: {self.path}: {e}")
        for c in columns:
            frame[c] = pd.to_numeric(frame[c], errors="coerce").astype("float64")
        day = pd.to_numeric(frame["day"], errors="coerce")
        if day.isna().any() or (day != day.round()).any():
            sys.exit(f"plot_runs: {self.path}: a day that is not a whole number")
        frame["day"] = day.astype("int64")
        return frame


def text_codes(series):
    """The codes of a column read as categories, and its values as text (an empty cell is
    the empty name)."""
    if series.isna().any():
        series = series.cat.add_categories([""]).fillna("")
    return series.cat.codes.to_numpy(np.int64), list(series.cat.categories)


class Table:
    """The runs, and every row of theirs as arrays: its run (an index into runs), its day,
    and the values of each column read (a hash's are none: all NaN)."""

    def __init__(self, runs, run, day, values):
        self.runs = runs
        self.run = run
        self.day = day
        self.values = values
        self._by_run = None
        self._cells = None

    def column(self, name):
        found = self.values.get(name)
        return np.full(len(self.day), math.nan) if found is None else found

    def conditions(self):
        """Each condition's name and the indices of its runs, in the order they come."""
        found = {}
        for i, run in enumerate(self.runs):
            found.setdefault(run.condition, []).append(i)
        return found

    def series(self, index, column):
        """One run's days and its values of a column, in the order the rows came."""
        if self._by_run is None:
            order = np.argsort(self.run, kind="stable")
            ends = np.cumsum(np.bincount(self.run, minlength=len(self.runs)))
            self._by_run = order, ends
        order, ends = self._by_run
        rows = order[(ends[index - 1] if index else 0):ends[index]]
        return self.day[rows], self.column(column)[rows]

    def cells(self):
        """Each row's cell (its condition and day), and each cell's condition (an index into
        conditions()) and day: the cells ordered by condition, then day."""
        if self._cells is None:
            of_run = np.zeros(len(self.runs), dtype=np.int64)
            for k, members in enumerate(self.conditions().values()):
                of_run[members] = k
            day_code, days = pd.factorize(self.day, sort=True)
            width = max(len(days), 1)
            cell, keys = pd.factorize(of_run[self.run] * width + day_code, sort=True)
            self._cells = cell, keys // width, days[keys % width]
        return self._cells


def read_table(sources, columns):
    """The rows of every source, of the columns named (a hash's and repeats left out)."""
    numeric = [c for c in dict.fromkeys(columns) if not is_hash(c)]
    runs, run_codes, days, values = [], [], [], {c: [] for c in numeric}
    for source in sources:
        frame = source.read(numeric)
        if source.study:
            conditions, condition_names = text_codes(frame["condition"])
            seeds, seed_names = text_codes(frame["seed"])
            codes, keys = pd.factorize(conditions * len(seed_names) + seeds)
            codes = codes.astype(np.int64)
            source.contiguous = bool(np.all(np.diff(codes) >= 0))
            for key in keys:
                runs.append(Run(condition_names[key // len(seed_names)],
                                seed_names[key % len(seed_names)], source.header))
            first = len(runs) - len(keys)
        else:
            runs.append(Run(source.parameters, source.seed, source.header))
            first, codes = len(runs) - 1, np.zeros(len(frame), dtype=np.int64)
        run_codes.append(codes + first)
        days.append(frame["day"].to_numpy(np.int64))
        for c in numeric:
            values[c].append(frame[c].to_numpy(np.float64))
        del frame

    def joined(parts, dtype):
        return parts[0] if len(parts) == 1 else np.concatenate(parts).astype(dtype, copy=False)

    return Table(runs, joined(run_codes, np.int64), joined(days, np.int64),
                 {c: joined(parts, np.float64) for c, parts in values.items()})


def name_conditions(runs):
    """Gives each run a condition's name: a study's own, or the parameters that differ
    between the runs' manifests, as in "mutations=2 think-steps=16"."""
    plain = [r for r in runs if isinstance(r.condition, dict)]
    keys = sorted({k for r in plain for k in r.condition})
    varying = [k for k in keys if len({r.condition.get(k) for r in plain}) > 1]
    for r in plain:
        r.condition = " ".join(f"{k}={r.condition.get(k)}" for k in varying) or "all runs"


def write_merged(path, sources):
    """Every run's rows, every column as it was written, after the run's seed: a study's rows
    run by run in the order its runs first come."""
    tmp = path + ".tmp"
    with open(tmp, "w", newline="") as f:
        out = csv.writer(f, lineterminator="\n")
        out.writerow(["seed"] + next(s for s in sources if s.has_runs).header)
        for source in sources:
            with open(source.path, newline="") as given:
                rows = (row for row in csv.reader(given) if row)
                next(rows)
                if not source.study:
                    out.writerows([source.seed] + row for row in rows)
                    continue
                at = source.seed_at
                if source.contiguous:
                    out.writerows([row[at]] + row[at + 1:] for row in rows)
                    continue
                runs = {}
                for row in rows:
                    runs.setdefault((row[0], row[at]), []).append([row[at]] + row[at + 1:])
                for run in runs.values():
                    out.writerows(run)
    os.replace(tmp, path)


def gaps(table, column):
    """A line for standard error on the rows of a column with no number, or None."""
    values = table.column(column)
    empty = int(np.count_nonzero(np.isnan(values)))
    if is_hash(column):
        return f"{column}: a hash, not a quantity: its panel is left empty"
    if len(values) and empty == len(values):
        return f"{column}: all {empty} rows empty, its panel is left empty"
    if empty:
        return f"{column}: {empty} of {len(values)} rows empty, drawn as gaps"
    return None


def summarise(table, column, log):
    """For each cell (a condition's day, as Table.cells orders them): the mean of the seeds'
    values there, and the low and high ends of its 95% interval (NaN for fewer than two
    values). The interval of a column that never goes below 0 stops at 0; on a logarithmic
    scale it stops at the cell's lowest value, when that is above 0."""
    cell, _, _ = table.cells()
    values = table.column(column)
    known = ~np.isnan(values)
    at, seen = cell[known], values[known]
    size = len(table.cells()[1])
    n = np.bincount(at, minlength=size)
    with np.errstate(invalid="ignore", divide="ignore"):
        mean = np.bincount(at, weights=seen, minlength=size) / n
        deviation = seen - mean[at]
        sd = np.sqrt(np.bincount(at, weights=deviation * deviation, minlength=size) / (n - 1))
    half = np.full(size, math.nan)
    several = n >= 2
    # Student's t quantile once for each number of seeds, not once a cell.
    sizes, which = np.unique(n[several], return_inverse=True)
    half[several] = stats.t.ppf(0.975, sizes - 1)[which] * sd[several] / np.sqrt(n[several])
    low, high = mean - half, mean + half
    # A count (or any of the lab's quantities, none of which goes below 0) keeps its interval
    # at or above 0: the t interval of a few seeds near 0 would reach below it.
    if len(seen) and seen.min() >= 0:
        low = np.maximum(low, 0.0)
    if log and len(seen):
        lowest = np.full(size, math.nan)
        found = pd.Series(seen).groupby(at).min()
        lowest[found.index.to_numpy()] = found.to_numpy()
        floor = several & (lowest > 0)
        low[floor] = np.maximum(low[floor], lowest[floor])
    return mean, low, high


def draw_panel(ax, table, column, single, log):
    _, of_cell, day_of_cell = table.cells()
    every = not np.isnan(table.column(column)).all()
    mean, low, high = summarise(table, column, log)
    for colour, (name, members) in enumerate(table.conditions().items()):
        if single:
            for i in members:
                days, values = table.series(i, column)
                ax.plot(days, values, linewidth=0.7, alpha=0.6,
                        label=f"seed {table.runs[i].seed}")
        mine = of_cell == colour
        days = day_of_cell[mine]
        colour_name = "black" if single else f"C{colour % 10}"
        label = f"{name} (mean of {len(members)} seeds)" if not single else "mean"
        ax.plot(days, mean[mine], color=colour_name, linewidth=1.8, label=label)
        banded = ~np.isnan(low[mine])
        if banded.any():
            ax.fill_between(days, low[mine], high[mine], where=banded, color=colour_name,
                            alpha=0.2, linewidth=0,
                            label="95% interval" if single or colour == 0 else None)
    if not every:
        ax.text(0.5, 0.5, "a hash, not drawn" if is_hash(column) else "empty on every row",
                transform=ax.transAxes, ha="center", va="center", color="grey")
    ax.set_ylabel(column.replace("_", " "))
    if log and every and np.nanmax(table.column(column)) > 0:
        ax.set_yscale("log")
    ax.grid(alpha=0.3)


LEGEND_ROW = 0.22  # inches a row of the legend takes


def draw_figure(table, columns, log, title=None):
    """The figure: a panel a column, and below them the legend, in an axes of its own so
    that it covers no data however dense the lines."""
    runs, conditions = table.runs, table.conditions()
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
        draw_panel(ax, table, column, single, column in log)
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

    sources = [Source(run) for run in args.runs]
    given = [s for s in sources if s.has_runs]
    if not given:
        sys.exit("plot_runs: no rows to plot")
    header = given[0].header
    for source in given:
        if source.header != header:
            sys.exit(f"plot_runs: seed {source.seed}: its columns differ from the first run's")
    columns = [c for c in args.columns.split(",") if c]
    if not columns:
        refuse("--columns: no column named")
    for c in columns:
        if c not in header:
            refuse(f"--columns: no column {c}; the columns are {', '.join(header)}")
    log = set(columns) if args.log == "all" else set(c for c in args.log.split(",") if c)
    for c in sorted(log - set(columns)):
        refuse(f"--log {c}: not a column drawn")
    table = read_table(given, columns)
    if not table.runs:
        sys.exit("plot_runs: no rows to plot")
    if args.merged:
        write_merged(args.merged, given)

    for c in dict.fromkeys(columns):
        said = gaps(table, c)
        if said:
            print(f"plot_runs: {said}", file=sys.stderr)
    name_conditions(table.runs)
    fig = draw_figure(table, columns, log, args.title)
    tmp = args.out + ".tmp.png"
    fig.savefig(tmp, dpi=100)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
