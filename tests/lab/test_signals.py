#!/usr/bin/python3
"""SIGTERM, SIGINT and SIGHUP stop pondmice-lab run at the end of a day, with and without pictures,
frames and a snapshot (SDL's start once took the signals over, so that neither stopped a
run with pictures):
- each run ends within a few seconds with status 143, 130 or 129 and says where it
  stopped;
- no temporary or lock file is left, and the CSV so far is there;
- with --save the snapshot loads, and the same command with --resume ends with every
  file byte-identical to a run that was never stopped;
- a SIGHUP or SIGINT the run was started ignoring (nohup, a script's background job) stays
  ignored, with pictures too, after SDL's start: `nohup pondmice-lab run` once stopped on
  SIGHUP with status 129.
Usage: test_signals.py PONDMICE_LAB"""
import filecmp
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

# The default field: the stop does not depend on the world's size, and the sanitizer build
# runs it in reasonable time.
WORLD = ["--seed", "23"]
EXTRAS = {"plain": [], "picture": ["--picture", "end.png", "--picture-size", "150x100"],
          "frames": ["--frames", "frames", "--picture-size", "150x100"]}
STATUS = {signal.SIGTERM: 143, signal.SIGINT: 130, signal.SIGHUP: 129}
# Every signal with and without a snapshot on the plain run; pictures and frames, where SDL
# has started, each with both of the signals a user and a scheduler send.
STOPS = [("plain", number, save) for number in STATUS for save in (True, False)] + \
    [(name, number, save) for name in ("picture", "frames")
     for number, save in ((signal.SIGTERM, True), (signal.SIGINT, True),
                          (signal.SIGTERM, False))]


def command(lab, days, extra, save):
    snapshot = ["--save", "snap.pmw", "--save-every", "250"] if save else []
    # Without a snapshot to watch for, a row a day shows the run under way as its CSV grows.
    every = "50" if save else "1"
    return [lab, "run", *WORLD, "--days", str(days), "--every", every, "--csv", "run.csv",
            "--tree", "tree.nwk", *extra, *snapshot]


def files(d):
    found = []
    for root, _, names in os.walk(d):
        found += [os.path.relpath(os.path.join(root, n), d) for n in names]
    return sorted(found)


def under_way(work, save):
    """True once the run is well into its days: it has saved once, or its CSV so far
    (still under its temporary name) has been written out a first time."""
    if save:
        return os.path.exists(os.path.join(work, "snap.pmw"))
    try:
        return os.path.getsize(os.path.join(work, "run.csv.tmp")) > 0
    except OSError:
        return False


def stop(cmd, work, number, save, ignored=None):
    """Starts cmd (with the signal `ignored` ignored, when one is given), sends the signal
    once the run is under way, and returns its status, its standard error and the seconds it
    took to end after the signal. The ignored signal, sent first, must leave it running."""
    def ignore():
        if ignored is not None:
            signal.signal(ignored, signal.SIG_IGN)
    run = subprocess.Popen(cmd, cwd=work, stderr=subprocess.PIPE, text=True, preexec_fn=ignore)
    deadline = time.time() + 300
    while not under_way(work, save) and run.poll() is None and time.time() < deadline:
        time.sleep(0.005)
    assert run.poll() is None, "the run ended before the signal"
    if ignored is not None:
        os.kill(run.pid, ignored)
        # A run that heard it stops at the end of the day in progress, well within this.
        time.sleep(1)
        assert run.poll() is None, \
            f"{signal.Signals(ignored).name}, ignored when it started, stopped the run: " \
            f"status {run.returncode}, {run.stderr.read()}"
    os.kill(run.pid, number)
    sent = time.time()
    try:
        _, err = run.communicate(timeout=10)
    except subprocess.TimeoutExpired:
        run.kill()
        raise AssertionError(f"{cmd}: still running 10 s after {signal.Signals(number).name}")
    return run.returncode, err, time.time() - sent


def main():
    lab = sys.argv[1]
    days = 2500
    with tempfile.TemporaryDirectory() as top:
        references = {}
        for name, number, save in STOPS:
            extra = EXTRAS[name]
            if name not in references:
                references[name] = os.path.join(top, name + "-reference")
                os.makedirs(references[name])
                subprocess.run(command(lab, days, extra, True), cwd=references[name],
                               check=True, stderr=subprocess.DEVNULL)
            reference = references[name]
            status = STATUS[number]
            what = f"{name}, {signal.Signals(number).name}, " + \
                ("with --save" if save else "without --save")
            work = os.path.join(top, f"{name}-{number}-{save}")
            os.makedirs(work)
            # Without a snapshot the run is long: its first CSV write comes near day 1000, and
            # on a busy machine the rest of 2500 days can pass before the signal is sent.
            cmd = command(lab, days if save else 40 * days, extra, save)
            code, err, took = stop(cmd, work, number, save)
            assert code == status, f"{what}: status {code}, not {status}: {err}"
            line = re.search(r"stopped at day (\d+) by " + signal.Signals(number).name, err)
            assert line, f"{what}: no stopped line in {err!r}"
            if save:
                assert "--resume goes on" in err, f"{what}: {err!r}"
            left = [f for f in files(work) if f.endswith((".tmp", ".lock"))]
            assert not left, f"{what}: left {left}"
            assert os.path.getsize(os.path.join(work, "run.csv")) > 0, what
            if not save:
                print(f"{what}: status {code} {took:.2f} s after the signal, at day "
                      f"{line.group(1)}")
                continue
            subprocess.run([lab, "run", "--load", "snap.pmw", "--days", "0"], cwd=work,
                           check=True, stderr=subprocess.DEVNULL)
            subprocess.run(cmd + ["--resume"], cwd=work, check=True, stderr=subprocess.DEVNULL)
            assert files(work) == files(reference), \
                f"{what}: {files(work)} against {files(reference)}"
            for f in files(reference):
                assert filecmp.cmp(os.path.join(work, f), os.path.join(reference, f),
                                   shallow=False), f"{what}: {f} differs"
            print(f"{what}: status {code} {took:.2f} s after the signal, at day "
                  f"{line.group(1)}; resumed to the same files")
        for name, ignored in (("plain", signal.SIGHUP), ("plain", signal.SIGINT),
                              ("picture", signal.SIGHUP), ("picture", signal.SIGINT)):
            what = f"{name}, {signal.Signals(ignored).name} ignored"
            work = os.path.join(top, f"{name}-ignored-{ignored}")
            os.makedirs(work)
            code, err, _ = stop(command(lab, 40 * days, EXTRAS[name], False), work,
                                signal.SIGTERM, False, ignored)
            assert code == 143, f"{what}: status {code}, not 143: {err}"
            assert re.search(r"stopped at day \d+ by SIGTERM", err), f"{what}: {err!r}"
            print(f"{what}: went on, then stopped by SIGTERM")


if __name__ == "__main__":
    main()
