#!/usr/bin/python3
"""Two islands split by a wall and joined again: the genetic distance between them.

Runs a world of the default field with more food and fewer mutations (food-growth-stride 5,
mutations 1), so that each island holds hundreds of critters of a few close lines rather
than a stream of the top-up's random founders, in
data/environments/islands.toml (the wall from day 20000, a bridge through it from day
120000), and, every STEP days, measures the mean substitutions
between a critter of the left island (x < 49) and one of the right (x > 50), and the same
within each island, over up to 200 critters drawn from each side. Genomes keep their length
(a division only substitutes bytes), so the substitutions are the bytes that differ.
Writes the figures as CSV to standard output and, with --plot FILE, the figure.

    PYTHONPATH=build/python /usr/bin/python3 tools/islands.py --plot docs/islands.png
"""

import argparse
import os
import sys
import time

import numpy as np

import pondmice

HERE = os.path.dirname(os.path.abspath(__file__))
ENVIRONMENT = os.path.join(HERE, "..", "data", "environments", "islands.toml")


def genomes(world, serials):
    return np.array([np.frombuffer(world.genome(int(s)), dtype=np.uint8) for s in serials])


def mean_distance(a, b, same):
    """Mean bytes that differ over pairs, one from a and one from b (distinct ones if same)."""
    if len(a) == 0 or len(b) == 0:
        return float("nan")
    differ = (a[:, None, :] != b[None, :, :]).sum(axis=2).astype(float)
    if same:
        n = len(a)
        return float(differ.sum() / (n * (n - 1))) if n > 1 else float("nan")
    return float(differ.mean())


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--days", type=int, default=220000)
    parser.add_argument("--step", type=int, default=2000)
    parser.add_argument("--sample", type=int, default=200)
    parser.add_argument("--plot", help="the figure, as PNG")
    args = parser.parse_args()

    start = time.monotonic()
    world = pondmice.World(args.seed, environment=ENVIRONMENT, food_growth_stride=5,
                           mutations=1)
    draw = np.random.default_rng(args.seed)
    print("day,left,right,between,within_left,within_right")
    rows = []
    for day in range(args.step, args.days + 1, args.step):
        world.run(args.step)
        critters = world.critters()
        left = critters["serial"][critters["x"] < 49]
        right = critters["serial"][critters["x"] > 50]
        left = draw.choice(left, min(len(left), args.sample), replace=False)
        right = draw.choice(right, min(len(right), args.sample), replace=False)
        a, b = genomes(world, left), genomes(world, right)
        row = (world.day, len(left), len(right), mean_distance(a, b, False),
               mean_distance(a, a, True), mean_distance(b, b, True))
        rows.append(row)
        print("%d,%d,%d,%.2f,%.2f,%.2f" % row, flush=True)
    seconds = time.monotonic() - start
    print(f"wall time {seconds:.1f} s for {args.days} days", file=sys.stderr)

    if args.plot:
        import matplotlib
        matplotlib.use("Agg")
        import matplotlib.pyplot as plt
        r = np.array(rows)
        fig, ax = plt.subplots(figsize=(8, 4.5), dpi=100)
        ax.plot(r[:, 0], r[:, 3], label="between the islands", color="tab:red")
        ax.plot(r[:, 0], r[:, 4], label="within the left", color="tab:blue", lw=0.8)
        ax.plot(r[:, 0], r[:, 5], label="within the right", color="tab:green", lw=0.8)
        for day, what in ((20000, "wall"), (120000, "bridge")):
            ax.axvline(day, color="grey", ls="--", lw=0.8)
            ax.text(day, ax.get_ylim()[1] * 0.97, " " + what, va="top", color="grey")
        ax.set_xlabel("day")
        ax.set_ylabel("mean substitutions between two critters")
        ax.set_title(f"Two islands, seed {args.seed}: {args.sample} critters a side every "
                     f"{args.step} days")
        ax.legend(loc="lower right")
        fig.tight_layout()
        fig.savefig(args.plot)


if __name__ == "__main__":
    main()
