#!/usr/bin/python3
"""The plot tool's time and memory on a large merged study, beside its floor: pandas reading
the same columns of the same CSV and nothing else. Not a test: figures to read.

The study is made here: a few real runs of pondmice-lab for each condition (its columns,
empty cells and hashes as the lab writes them), their rows repeated under as many seeds as
it takes to reach --rows, after the columns `study merge` puts first (condition, the
parameter the study sets, seed). Each figure is one child process: its wall time and its
peak resident memory (ru_maxrss of that child alone).

    /usr/bin/python3 bench/plot_bench.py --lab build/src/lab/pondmice-lab
"""

import argparse
import os
import runpy
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TOOL = os.path.join(HERE, "..", "tools", "plot_runs.py")

# The floor: the columns the tool draws by default and those it groups by, read with pandas
# as the tool would read them, and nothing done with them.
FLOOR = """
import sys
import pandas as pd
columns = ["condition", "seed", "day"] + sys.argv[2].split(",")
dtypes = {"condition": "category", "seed": "category", "day": "int64"}
dtypes.update({c: "float64" for c in columns[3:]})
frame = pd.read_csv(sys.argv[1], usecols=columns, dtype=dtypes)
print(len(frame))
"""


def measure(command, env):
    """Wall seconds and peak resident bytes of one child, which must succeed."""
    t0 = time.monotonic()
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    seconds = time.monotonic() - t0
    out, err = child.stdout.read().decode(), child.stderr.read().decode()
    child.returncode = os.waitstatus_to_exitcode(status)
    if child.returncode != 0:
        sys.exit(f"plot_bench: {' '.join(command[:2])}: status {child.returncode}: {err}")
    return seconds, usage.ru_maxrss * 1024, out


def make_study(lab, work, rows, conditions, real_seeds, days_per_run):
    """The merged CSV's path: conditions mutations-1, -2, -4, ..., each with seeds enough for
    rows in all, each seed's rows one of real_seeds real runs of that condition."""
    every = 10
    runs_needed = -(-rows // days_per_run)
    seeds = -(-runs_needed // conditions)
    header, real = None, {}
    for c in range(conditions):
        mutations = 1 << c
        for s in range(real_seeds):
            path = os.path.join(work, f"real-{mutations}-{s + 1}.csv")
            done = subprocess.run([lab, "run", "--seed", str(s + 1), "--mutations",
                                   str(mutations), "--days", str(days_per_run * every),
                                   "--every", str(every), "--csv", path],
                                  capture_output=True, text=True)
            if done.returncode != 0:
                sys.exit(f"plot_bench: pondmice-lab run: status {done.returncode}: "
                         f"{done.stderr}")
            with open(path) as f:
                lines = f.read().splitlines()
            header = lines[0]
            real[(c, s)] = "\n".join(lines[1:]).split("\n")
    merged = os.path.join(work, "merged.csv")
    written = 0
    with open(merged, "w") as out:
        out.write("condition,mutations,seed," + header + "\n")
        for c in range(conditions):
            mutations = 1 << c
            for seed in range(1, seeds + 1):
                if written >= rows:
                    break
                lines = real[(c, (seed - 1) % real_seeds)][:rows - written]
                before = f"mutations-{mutations},{mutations},{seed},"
                out.write(before + ("\n" + before).join(lines) + "\n")
                written += len(lines)
    return merged, written, header.split(","), conditions * seeds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--lab", required=True, help="pondmice-lab, for the real runs")
    parser.add_argument("--rows", type=int, default=1_000_000, help="rows of the merged CSV")
    parser.add_argument("--conditions", type=int, default=4)
    parser.add_argument("--real-seeds", type=int, default=4,
                        help="real runs a condition, repeated under the other seeds")
    parser.add_argument("--days-per-run", type=int, default=2500, help="rows of each run")
    parser.add_argument("--columns", help="the tool's --columns (default: its own default)")
    parser.add_argument("--tool", default=TOOL, help="the plot tool to time")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="pondmice-plot-bench-") as work:
        env = dict(os.environ, MPLCONFIGDIR=os.path.join(work, "matplotlib"),
                   PYTHONDONTWRITEBYTECODE="1")
        t0 = time.monotonic()
        merged, rows, header, runs = make_study(args.lab, work, args.rows, args.conditions,
                                                args.real_seeds, args.days_per_run)
        made = time.monotonic() - t0
        size = os.path.getsize(merged)
        columns = args.columns
        if not columns:
            sys.dont_write_bytecode = True
            columns = runpy.run_path(args.tool, run_name="plot_runs")["DEFAULT_COLUMNS"]
        print(f"a merged study of {rows} rows ({size / 1e6:.0f} MB, {len(header)} columns of "
              f"the run's), {args.conditions} conditions, {runs} runs; made in {made:.1f} s")
        print(f"columns drawn: {columns}")
        png = os.path.join(work, "plot.png")
        tool_s, tool_bytes, _ = measure(
            ["/usr/bin/python3", args.tool, "--out", png, "--columns", columns, merged], env)
        floor_s, floor_bytes, read = measure(
            ["/usr/bin/python3", "-c", FLOOR, merged, columns], env)
        if int(read) != rows:
            sys.exit(f"plot_bench: the floor read {read.strip()} rows, not {rows}")
    print(f"{'':24} {'plot_runs.py':>13} {'floor':>10} {'ratio':>7}")
    print(f"{'wall time (s)':24} {tool_s:13.2f} {floor_s:10.2f} {tool_s / floor_s:7.2f}")
    print(f"{'peak memory (MB)':24} {tool_bytes / 1e6:13.0f} {floor_bytes / 1e6:10.0f} "
          f"{tool_bytes / floor_bytes:7.2f}")
    print("floor: pandas reading the same columns (condition, seed, day and those drawn) alone")


if __name__ == "__main__":
    main()
