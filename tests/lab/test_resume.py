#!/usr/bin/python3
"""Snapshots through pondmice-lab run:
- a run killed by SIGKILL twenty times at random moments, during a day and during a save,
  and started again each time with the same command and --resume, ends with every output
  file and its last snapshot byte-identical to a run that was never stopped, its manifest
  the same but for the timings and the command line, and no temporary or lock file left;
  so does one stopped by SIGTERM after its first save, which goes on from a snapshot;
- a run of 2N days, and a run of N days saved (by the other build when one is given),
  loaded and run N more, give the same CSV rows from day N on and the same tree,
  phylogeny, genome listing and line of descent at the end; the loaded run takes the
  CSV's group distance and persistence filter, and the MODES columns' memory, from the
  snapshot.
Usage: test_resume.py PONDMICE_LAB [OTHER_BUILD_PONDMICE_LAB]"""
import filecmp
import json
import os
import random
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import builds  # noqa: E402

WORLD = ["--seed", "11", "--width", "200", "--height", "150", "--initial-food", "960000",
         "--min-population", "300"]
OUTPUTS = ["--csv", "run.csv", "--genomes", "top.txt", "--tree", "tree.nwk",
           "--phylogeny", "phylogeny.csv", "--picture", "end.png", "--picture-size", "150x100",
           "--frames", "frames", "--manifest", "run.json", "--lod", "lod.csv"]
FILES = ["run.csv", "top.txt", "tree.nwk", "phylogeny.csv", "end.png", "lod.csv", "snap.pmw"]
# What a manifest may say differently after a resume: this process's timing and command.
PER_PROCESS = ["command_line", "wall_time_s", "days_per_s", "resumed_from"]
# Twenty kills at random moments, half of them aimed at a save.
KILLS = ["day", "save"] * 10


# A persistence filter that leaves most rows with MODES columns, whose memory the snapshots
# carry.
COLUMNS = ["--persistence", "50", "--group-distance", "3"]


def command(lab, days):
    return [lab, "run", *WORLD, "--days", str(days), "--every", "100", *OUTPUTS, *COLUMNS,
            "--save", "snap.pmw", "--save-every", "150"]


def last_modes(path):
    """The MODES columns of the CSV's last row."""
    with open(path) as f:
        header, *rows = f.read().splitlines()
    names = header.split(",")
    last = dict(zip(names, rows[-1].split(",")))
    return [last[n] for n in ("persistent", "modes_change", "modes_novelty", "modes_ecology",
                              "modes_complexity")]


def same(a, b, what):
    for name in FILES:
        pa, pb = os.path.join(a, name), os.path.join(b, name)
        assert os.path.getsize(pa) > 0, f"{what}: {name} is empty"
        assert filecmp.cmp(pa, pb, shallow=False), f"{what}: {name} differs"
    manifests = []
    for d in (a, b):
        with open(os.path.join(d, "run.json")) as f:
            manifest = json.load(f)
        manifests.append({k: v for k, v in manifest.items() if k not in PER_PROCESS})
    assert manifests[0] == manifests[1], f"{what}: the manifests differ: {manifests}"
    frames = sorted(os.listdir(os.path.join(a, "frames")))
    assert frames and frames == sorted(os.listdir(os.path.join(b, "frames"))), f"{what}: frames"
    for f in frames:
        assert filecmp.cmp(os.path.join(a, "frames", f), os.path.join(b, "frames", f),
                           shallow=False), f"{what}: frames/{f} differs"


def killed_and_resumed(lab, days, work, seconds, rng):
    """Kills the run once for every entry of KILLS, then lets it finish; returns what the
    kills hit."""
    os.makedirs(work)
    hits = []
    for kind in KILLS:
        run = subprocess.Popen(command(lab, days) + ["--resume"], cwd=work,
                               stderr=subprocess.DEVNULL)
        tmp = os.path.join(work, "snap.pmw.tmp")
        if kind == "save":
            # The temporary file exists from the save's first byte until its rename.
            if os.path.exists(tmp):
                os.remove(tmp)
            deadline = time.time() + 10 * seconds
            while not os.path.exists(tmp) and run.poll() is None and time.time() < deadline:
                pass
        else:
            # Together the kills inside days take about half the run, so that most land.
            time.sleep(rng.uniform(0.2, 0.8) * seconds / KILLS.count("day"))
        # A run that ended while it was watched has been reaped: its number is no longer its.
        if run.poll() is None:
            run.kill()
        run.wait()
        if run.returncode != -signal.SIGKILL:
            hits.append("finished first")
        elif kind == "save":
            # The save had begun; it may have just finished when the signal landed.
            hits.append("during a save" if os.path.exists(tmp) else "as a save ended")
        else:
            hits.append("during a day")
    subprocess.run(command(lab, days) + ["--resume"], cwd=work, check=True,
                   stderr=subprocess.DEVNULL)
    left = [n for n in os.listdir(work) if n.endswith(".tmp") or n.endswith(".lock")]
    assert not left, f"a finished run left {left}"
    return hits


def stopped_and_resumed(lab, days, work, reference):
    """Stopped by SIGTERM once its first snapshot exists, so that the resumed run goes on
    from a snapshot that holds MODES rows; the CSV ends as the unbroken run's."""
    os.makedirs(work)
    run = subprocess.Popen(command(lab, days) + ["--resume"], cwd=work,
                           stderr=subprocess.DEVNULL)
    while not os.path.exists(os.path.join(work, "snap.pmw")) and run.poll() is None:
        time.sleep(0.001)
    run.send_signal(signal.SIGTERM)
    run.wait()
    assert run.returncode == 128 + signal.SIGTERM, f"the run ended with {run.returncode}"
    subprocess.run(command(lab, days) + ["--resume"], cwd=work, check=True,
                   stderr=subprocess.DEVNULL)
    for name in ["run.csv", "snap.pmw"]:
        assert filecmp.cmp(os.path.join(reference, name), os.path.join(work, name),
                           shallow=False), f"stopped and resumed: {name} differs"


def split_run(labs, work, n):
    """2N days against N saved (by the other build when there is one), loaded, N more."""
    os.makedirs(work)
    outputs = ["--genomes", "top.txt", "--tree", "tree.nwk", "--phylogeny", "phylogeny.csv",
               "--lod", "lod.csv"]
    subprocess.run([labs[0], "run", *WORLD, "--days", str(2 * n), "--every", "50", *COLUMNS,
                    "--csv", "whole.csv", *outputs], cwd=work, check=True,
                   stderr=subprocess.DEVNULL)
    for name in ["top.txt", "tree.nwk", "phylogeny.csv", "lod.csv"]:
        os.rename(os.path.join(work, name), os.path.join(work, "whole-" + name))
    # The loaded world goes on with the settings it was saved with, and its MODES rows.
    subprocess.run([labs[-1], "run", *WORLD, "--days", str(n), "--every", "50", *COLUMNS,
                    "--csv", "first.csv", "--save", "half.pmw", "--lod", "first-lod.csv"],
                   cwd=work, check=True,
                   stderr=subprocess.DEVNULL)
    subprocess.run([labs[0], "run", "--load", "half.pmw", "--days", str(n), "--every", "50",
                    "--csv", "second.csv", *outputs], cwd=work, check=True,
                   stderr=subprocess.DEVNULL)

    def rows(name):
        with open(os.path.join(work, name)) as f:
            return f.read().splitlines()
    whole, first, second = rows("whole.csv"), rows("first.csv"), rows("second.csv")
    note = builds.stale(labs) if len(labs) > 1 else ""
    assert whole[0] == first[0] == second[0], "the headers differ" + note
    assert "" not in last_modes(os.path.join(work, "first.csv")), "no MODES row before the load"
    assert len(first) > 2 and len(second) > 2, "too few rows to compare"
    assert whole[1:] == first[1:] + second[1:], "the rows from day N on differ" + note
    for name in ["top.txt", "tree.nwk", "phylogeny.csv", "lod.csv"]:
        assert filecmp.cmp(os.path.join(work, "whole-" + name), os.path.join(work, name),
                           shallow=False), f"{name} differs after the load{note}"


def main():
    labs = sys.argv[1:]
    if len(labs) > 1 and not os.path.exists(labs[1]):
        print(f"no other build at {labs[1]}: this build saves and loads")
        labs = labs[:1]
    days = int(os.environ.get("PONDMICE_RESUME_DAYS", "1500"))
    rng = random.Random(int(os.environ.get("PONDMICE_RESUME_SEED", "20261222")))
    with tempfile.TemporaryDirectory() as work:
        reference = os.path.join(work, "reference")
        os.makedirs(reference)
        started = time.time()
        subprocess.run(command(labs[0], days), cwd=reference, check=True,
                       stderr=subprocess.DEVNULL)
        seconds = time.time() - started
        assert "" not in last_modes(os.path.join(reference, "run.csv")), "no MODES row to compare"
        hits = killed_and_resumed(labs[0], days, os.path.join(work, "killed"), seconds, rng)
        same(reference, os.path.join(work, "killed"), "killed and resumed")
        counts = {h: hits.count(h) for h in sorted(set(hits))}
        print(f"{len(hits)} kills: {counts}; resumed to the same files")
        assert "during a day" in hits, "no kill landed inside a day"
        assert hits.count("finished first") <= len(hits) // 4, "too few kills landed in the run"
        assert "during a save" in hits or "as a save ended" in hits, "no kill landed at a save"

        stopped_and_resumed(labs[0], days, os.path.join(work, "stopped"), reference)
        print("stopped by SIGTERM after a save and resumed to the same CSV")

        split_run(labs, os.path.join(work, "split"), 400)
        print("2N days and N + N days through a snapshot give the same rows and trees" +
              (", saved by the other build" if len(labs) > 1 else ""))


if __name__ == "__main__":
    main()
