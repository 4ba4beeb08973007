#!/usr/bin/python3
"""Merges the CSVs of several pondmice-lab runs and plots them.

Each RUN is a run's directory (holding run.csv and its manifest run.json, as
tools/sweep.sbatch writes them) or a CSV file (its manifest, if any, is the same name with
.json). The seed comes from the manifest, else from the directory's name.

The figure has three panels over days: population, distinct genomes and mean energy, one
thin line per seed, with the mean over seeds and the band from the lowest to the highest.

  /usr/bin/python3 tools/plot_runs.py --out sweep.png --merged sweep.csv runs/seed-*
"""
import argparse
import csv
import json
import os
import re
import sys

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

PANELS = [
    ("population", "population"),
    ("distinct_genomes", "distinct genomes"),
    ("mean_energy", "mean energy"),
]


def locate(run):
    """The CSV and manifest paths of one run argument."""
    if os.path.isdir(run):
        return os.path.join(run, "run.csv"), os.path.join(run, "run.json")
    return run, os.path.splitext(run)[0] + ".json"


def seed_of(csv_path, manifest_path):
    if os.path.exists(manifest_path):
        with open(manifest_path) as f:
            return str(json.load(f)["seed"])
    name = os.path.basename(os.path.dirname(os.path.abspath(csv_path)))
    found = re.search(r"(\d+)$", name)
    return found.group(1) if found else name


def read_runs(runs):
    """[(seed, header, rows)] with the rows as lists of strings."""
    result = []
    for run in runs:
        csv_path, manifest_path = locate(run)
        try:
            with open(csv_path, newline="") as f:
                table = list(csv.reader(f))
        except OSError as e:
            sys.exit(f"plot_runs: {csv_path}: {e.strerror}")
        if not table or table[0][:1] != ["day"]:
            sys.exit(f"plot_runs: {csv_path}: not a pondmice-lab CSV (no header starting with day)")
        result.append((seed_of(csv_path, manifest_path), table[0], table[1:]))
    return result


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--out", required=True, help="the PNG to write")
    parser.add_argument("--merged", help="also write all rows as one CSV with a seed column")
    parser.add_argument("runs", nargs="+", metavar="RUN", help="a run's directory or CSV")
    args = parser.parse_args()

    runs = read_runs(args.runs)
    header = runs[0][1]
    for seed, other, _ in runs:
        if other != header:
            sys.exit(f"plot_runs: seed {seed}: its columns differ from the first run's")
    column = {name: i for i, name in enumerate(header)}

    if args.merged:
        tmp = args.merged + ".tmp"
        with open(tmp, "w", newline="") as f:
            out = csv.writer(f, lineterminator="\n")
            out.writerow(["seed"] + header)
            for seed, _, rows in runs:
                for row in rows:
                    out.writerow([seed] + row)
        os.replace(tmp, args.merged)

    fig, axes = plt.subplots(len(PANELS), 1, figsize=(9, 8), sharex=True)
    for ax, (name, label) in zip(axes, PANELS):
        by_day = {}
        for seed, _, rows in runs:
            days = [int(r[column["day"]]) for r in rows]
            values = [float(r[column[name]]) for r in rows]
            ax.plot(days, values, linewidth=0.7, alpha=0.6, label=f"seed {seed}")
            for d, v in zip(days, values):
                by_day.setdefault(d, []).append(v)
        days = sorted(by_day)
        mean = [sum(by_day[d]) / len(by_day[d]) for d in days]
        ax.fill_between(days, [min(by_day[d]) for d in days], [max(by_day[d]) for d in days],
                        color="grey", alpha=0.25, linewidth=0, label="lowest to highest")
        ax.plot(days, mean, color="black", linewidth=1.8, label="mean")
        ax.set_ylabel(label)
        ax.grid(alpha=0.3)
    axes[-1].set_xlabel("day")
    handles, labels = axes[0].get_legend_handles_labels()
    if len(runs) <= 12:
        axes[0].legend(handles, labels, fontsize="small", ncol=4, loc="upper left")
    fig.suptitle(f"pondmice-lab: {len(runs)} runs")
    fig.tight_layout()
    tmp = args.out + ".tmp.png"
    fig.savefig(tmp, dpi=100)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
