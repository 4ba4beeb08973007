#!/usr/bin/python3
"""tools/plot_runs.py on small CSVs made here: a study's merged CSV and runs' own CSVs are
read with every value under its own column, drawn as the per-day mean over seeds, and merged
again with a seed column.
Usage: test_plot_runs.py SOURCE_DIR"""
import os
import subprocess
import sys
import tempfile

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
    """Keeps what draw_panel draws on it."""

    def __init__(self):
        self.lines = {}

    def plot(self, days, values, label=None, **_):
        self.lines[label] = (list(days), list(values))

    def fill_between(self, *_, **__):
        pass

    def set_ylabel(self, *_):
        pass

    def set_yscale(self, *_):
        pass

    def grid(self, *_, **__):
        pass


def check_study(plot_runs, path):
    """Each run of the study has the run's columns, each value under the column it was
    written under, and a panel's means are those of the column over the seeds."""
    runs = plot_runs.read_runs([path])
    expected = study_rows()
    if sorted((r.condition, r.seed) for r in runs) != sorted(expected):
        fail(f"the study's runs read as {[(r.condition, r.seed) for r in runs]}")
    for run in runs:
        where = f"{run.condition} seed {run.seed}"
        if run.header != COLUMNS:
            fail(f"{where}: the columns read as {run.header}")
        read = [dict(zip(run.header, row)) for row in run.rows]
        if read != expected[(run.condition, run.seed)]:
            fail(f"{where}: the rows read as {read}")
    plot_runs.name_conditions(runs)
    conditions = {}
    for run in runs:
        conditions.setdefault(run.condition, []).append(run)
    axis = Axis()
    plot_runs.draw_panel(axis, "population", conditions, False, False)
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


def main():
    source = sys.argv[1]
    with tempfile.TemporaryDirectory(prefix="pondmice-plot-") as work:
        # matplotlib's caches and Python's compiled module stay out of the tools folder and
        # the home directory.
        os.environ["MPLCONFIGDIR"] = os.path.join(work, "matplotlib")
        sys.dont_write_bytecode = True
        sys.path.insert(0, os.path.join(source, "tools"))
        import plot_runs
        study = os.path.join(work, "merged.csv")
        with open(study, "w") as f:
            f.write(STUDY)
        check_study(plot_runs, study)
        check_command(source, work, study)
    print("plot_runs reads, draws and merges every column under its name")


if __name__ == "__main__":
    main()
