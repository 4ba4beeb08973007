#!/usr/bin/python3
"""Long runs of a 1x1 world, where days are cheap:
- 20,000,000 CSV rows (--every 1) with --save-every: every row is written, the run's peak
  memory stays under 50 MB (the CSV lives in its file, not in memory, nor in the
  snapshots), and a run killed by SIGKILL and resumed ends with the same CSV;
- 2.2e9 days in two runs: the field's spread counter passes what 32 bits hold, and the
  snapshots of both runs load (a 32-bit counter once went negative there and its own
  loader refused it).
Usage: test_long.py PONDMICE_LAB"""
import filecmp
import os
import random
import resource
import signal
import subprocess
import sys
import tempfile
import time

# A critter that eats the one unit its cell grows each day and gains one energy for it,
# paying one: it lives for ever, and the cell's food never rises past its start.
TINY = ["--width", "1", "--height", "1", "--min-population", "0", "--initial-food", "10",
        "--food-growth-stride", "1", "--food-energy", "1",
        "--food-spread-interval", "1000000000"]
ROWS = 20_000_000


def run(cmd, cwd):
    """Runs cmd and returns its status and peak resident memory in bytes."""
    child = subprocess.Popen(cmd, cwd=cwd, stderr=subprocess.DEVNULL)
    _, status, usage = os.wait4(child.pid, 0)
    return os.waitstatus_to_exitcode(status), usage.ru_maxrss * 1024


def written(folder, name):
    """The bytes a run has written of its CSV so far, published or not."""
    sizes = [0]
    for candidate in (name, name + ".tmp"):
        try:
            sizes.append(os.path.getsize(os.path.join(folder, candidate)))
        except FileNotFoundError:
            pass
    return max(sizes)


def main():
    lab = sys.argv[1]
    rng = random.Random(int(os.environ.get("PONDMICE_LONG_SEED", "20261225")))
    with tempfile.TemporaryDirectory() as work:
        with open(os.path.join(work, "eat.hex"), "w") as f:
            f.write("0f\n")
        rows = [lab, "run", "--seed", "1", *TINY, "--add-genome", "eat.hex", "--days",
                str(ROWS), "--every", "1", "--csv", "rows.csv", "--save", "rows.pmw",
                "--save-every", "2000000"]
        whole = os.path.join(work, "whole")
        os.makedirs(whole)
        os.rename(os.path.join(work, "eat.hex"), os.path.join(whole, "eat.hex"))
        started = time.time()
        status, peak = run(rows, whole)
        seconds = time.time() - started
        assert status == 0, f"the long CSV run ended with {status}"
        with open(os.path.join(whole, "rows.csv"), "rb") as f:
            lines = sum(block.count(b"\n") for block in iter(lambda: f.read(1 << 20), b""))
        assert lines == ROWS + 1, f"{lines} lines, not {ROWS + 1}"
        assert peak < 50 << 20, f"peak memory {peak / 2**20:.1f} MB over {ROWS} rows"
        print(f"{ROWS} rows in {seconds:.1f} s, peak memory {peak / 2**20:.1f} MB")

        killed = os.path.join(work, "killed")
        os.makedirs(killed)
        with open(os.path.join(killed, "eat.hex"), "w") as f:
            f.write("0f\n")
        # Killed once its CSV holds a random share of the rows, whatever the machine's load.
        target = rng.uniform(0.3, 0.7) * os.path.getsize(os.path.join(whole, "rows.csv"))
        child = subprocess.Popen(rows, cwd=killed, stderr=subprocess.DEVNULL)
        while child.poll() is None and written(killed, "rows.csv") < target:
            time.sleep(0.02)
        if child.poll() is None:
            child.kill()
        child.wait()
        assert child.returncode == -signal.SIGKILL, "the run ended before the kill"
        status, _ = run(rows + ["--resume"], killed)
        assert status == 0, f"the resumed run ended with {status}"
        assert filecmp.cmp(os.path.join(whole, "rows.csv"), os.path.join(killed, "rows.csv"),
                           shallow=False), "the resumed CSV differs from the unbroken one"
        print("killed with SIGKILL and resumed: the same CSV")
        for d in (whole, killed):
            os.remove(os.path.join(d, "rows.csv"))

        half = "1100000000"
        first = [lab, "run", "--seed", "1", *TINY, "--add-genome", "eat.hex", "--days", half,
                 "--save", "first.pmw"]
        started = time.time()
        assert run(first, whole)[0] == 0, "the first long run failed"
        assert run([lab, "run", "--load", "first.pmw", "--days", half, "--save", "second.pmw"],
                   whole)[0] == 0, "the second long run failed"
        loaded = subprocess.run([lab, "run", "--load", "second.pmw", "--days", "1"], cwd=whole,
                                stderr=subprocess.PIPE, text=True)
        assert loaded.returncode == 0, f"the snapshot of day 2.2e9 does not load: {loaded.stderr}"
        print(f"2.2e9 days in two runs in {time.time() - started:.0f} s; both snapshots load")


if __name__ == "__main__":
    main()
