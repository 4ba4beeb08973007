#!/usr/bin/python3
"""A study through GNU parallel, as the README runs it: interrupted with SIGINT (a Ctrl-C at
the terminal, to parallel and every run at once) and started again with the same line, only
the runs that were not done run again, and the merged CSV is byte for byte the one of the
same study run unbroken. A run that fails is recorded, reported by status and not run again.
The plot tool reads the study by condition.
Usage: test_study.py PONDMICE_LAB SOURCE_DIR DAYS"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studytest import Study, check_merged, fail, wait_for  # noqa: E402


def interrupted(study):
    """Starts the study, and once some runs are done and others under way, stops it all
    with SIGINT; returns the runs done by then."""
    study.tool("plan")
    run = subprocess.Popen(study.parallel_line(), env=study.env(), stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL, start_new_session=True)
    try:
        # Runs 1 to 3 start together and end within moments of each other, so one of them
        # seen with a snapshot once another is done may well end before the signal lands.
        # Runs 4 to 6 start only as those end; one of them with its first snapshot has all but
        # its first 1000 days still to go.
        def under_way():
            done = study.manifests()
            snapshots = [i for i in range(4, 7) if i not in done and
                         os.path.exists(os.path.join(study.folder_of(i), "run.pmw"))]
            return len(done) >= 1 and snapshots
        wait_for("a run done and another under way", under_way, 300)
        os.killpg(run.pid, signal.SIGINT)
        run.wait(timeout=60)
        # parallel can end before a run it stopped has saved and let go of its lock (each
        # job has a process group of its own); the runs are stopped once none is running.
        wait_for("the stopped runs to end",
                 lambda: ", 0 running," in study.tool("status"), 60)
    finally:
        if run.poll() is None:
            os.killpg(run.pid, signal.SIGKILL)
            run.wait()
    return study.manifests()


def check_plot(source, study, work):
    """The plot tool groups the runs into their conditions, from the merged CSV and from the
    runs' manifests alike, and draws them."""
    sys.path.insert(0, os.path.join(source, "tools"))
    # Imported from the source tree, which the test leaves as it found it: no __pycache__.
    sys.dont_write_bytecode = True
    import plot_runs
    folders = [study.folder_of(i) for i in range(1, 7)]
    for given, names in (([os.path.join(study.runs, "merged.csv")], ("mutations-2", "mutations-8")),
                         (folders, ("mutations=2", "mutations=8"))):
        sources = [plot_runs.Source(g) for g in given]
        table = plot_runs.read_table(sources, ["population"])
        runs = table.runs
        plot_runs.name_conditions(runs)
        rows_of = [int(n) for n in np.bincount(table.run, minlength=len(runs))]
        found = sorted((r.condition, r.seed, rows_of[i]) for i, r in enumerate(runs))
        rows = rows_of[0]
        if found != [(n, str(s), rows) for n in names for s in (1, 2, 3)] or rows < 2:
            fail(f"plot_runs read the conditions of {given[0]} as {found}")
    # One day of three seeds, 1, 2 and 6, and one of a single seed.
    header = ["day", "x"]
    runs = [plot_runs.Run("c", str(s), header) for s in (1, 2, 3)]
    table = plot_runs.Table(runs, np.array([0, 1, 2, 0]), np.array([1, 1, 1, 2]),
                            {"x": np.array([1.0, 2.0, 6.0, 5.0])})
    mean, low, high = plot_runs.summarise(table, "x", False)
    # t(0.975, 2) = 4.3027 times the standard error sqrt(7 / 3); the low end stops at 0.
    if abs(mean[0] - 3) > 1e-12 or abs(high[0] - 3 - 4.3027 * (7 / 3) ** 0.5) > 1e-3 or low[0] != 0:
        fail(f"the 95% interval of 1, 2, 6: {mean[0]} from {low[0]} to {high[0]}")
    if mean[1] != 5.0 or not (np.isnan(low[1]) and np.isnan(high[1])):
        fail("one seed has an interval")
    png = os.path.join(work, "study.png")
    done = subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "plot_runs.py"),
                           "--out", png, "--columns", "population,food", "--log", "food",
                           os.path.join(study.runs, "merged.csv")], capture_output=True, text=True)
    with open(png, "rb") as f:
        if done.returncode != 0 or f.read(8) != b"\x89PNG\r\n\x1a\n":
            fail(f"plot_runs did not draw the study: {done.stderr}")
    for options, said in ((["--columns", "population,nope"], "--columns: no column nope"),
                          (["--log", "food"], "--log food: not a column drawn")):
        done = subprocess.run(["/usr/bin/python3", os.path.join(source, "tools", "plot_runs.py"),
                               "--out", png, *options, os.path.join(study.runs, "merged.csv")],
                              capture_output=True, text=True)
        if done.returncode == 0 or said not in done.stderr:
            fail(f"plot_runs {options}: {done.stderr}")


def main():
    lab, source, days = sys.argv[1], sys.argv[2], sys.argv[3]
    work = tempfile.mkdtemp(prefix="pondmice-study-")
    try:
        reference = Study(lab, source, os.path.join(work, "unbroken"), days)
        reference.tool("plan")
        reference.run_parallel()
        expected = reference.merged()
        check_merged(expected, expected)

        check_plot(source, reference, work)

        study = Study(lab, source, os.path.join(work, "interrupted"), days)
        before = interrupted(study)
        status = study.tool("status")
        if f"{len(before)} done, 0 running, 0 failed, {6 - len(before)} missing" not in status:
            fail(f"status after the interrupt:\n{status}")
        if "stopped: resumes from its snapshot" not in status:
            fail(f"no stopped run in the status:\n{status}")
        study.tool("merge", status=1)
        said = study.run_parallel()
        after = study.manifests()
        for i, kept in before.items():
            if after[i] != kept:
                fail(f"run {i} was done before the rerun and ran again")
        ran = [line for line in said.splitlines() if line.endswith(": done")]
        if len(ran) != 6 - len(before):
            fail(f"the rerun ran {len(ran)} runs, not the {6 - len(before)} missing:\n{said}")
        check_merged(study.merged(), expected)
        resumed = sum("resuming from" in open(os.path.join(study.folder_of(i), "run.log")).read()
                      for i in range(1, 7))
        if resumed == 0:
            fail("no run went on from its snapshot")

        # A run that fails leaves its record; the next pass reports it and leaves it alone.
        broken = Study(lab, source, os.path.join(work, "broken"), days)
        broken.tool("plan")
        # A folder where run 2's CSV should go: the run refuses to start.
        os.makedirs(os.path.join(broken.folder_of(2), "run.csv"))
        for attempt in range(2):
            done = subprocess.run(broken.parallel_line(), env=broken.env(), capture_output=True,
                                  text=True, timeout=600)
            if done.returncode != 1:
                fail(f"a study with a failing run: parallel status {done.returncode}")
            said = ("run 2 (mutations-2, seed 2): failed with status 2: " if attempt == 0 else
                    "run 2 (mutations-2, seed 2): failed before (status 2: ")
            if said not in done.stderr:
                fail(f"pass {attempt + 1} did not report the failure:\n{done.stderr}")
        status = broken.tool("status")
        if "5 done, 0 running, 1 failed, 0 missing" not in status or \
                "  failed    status 2: pondmice-lab run: --csv" not in status:
            fail(f"status of a failed run:\n{status}")
        broken.tool("merge", status=1)
        with open(broken.joblog) as f:
            attempts = [line.split("\t")[0] for line in f.read().splitlines()[1:]]
        if attempts.count("2") != 2 or len(attempts) != 7:
            fail(f"the second pass ran more than the failed run again: jobs {attempts}")
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"a study of 6 runs interrupted by SIGINT after {len(before)} and rerun: "
          "the same merged bytes")


if __name__ == "__main__":
    main()
