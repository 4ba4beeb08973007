#!/usr/bin/python3
"""Where pondmice-lab run's outputs go, with the real program:
- two runs with their own snapshots and one CSV: the second is refused at once with status 1,
  and the CSV holds the first run's rows, byte for byte;
- a full disk under the CSV (a small tmpfs the test mounts in its own folder, as root) stops
  the run within seconds of filling, with status 1 and one line, the CSV left whole and the
  snapshot loading;
- `--csv - | head`: the reader gone, the run stops as for any failed write (status 1, one
  line, the snapshot saved, no lock left), not killed by SIGPIPE;
- `--csv /dev/stdout >> log` (and /dev/fd/N, /proc/self/fd/N) appends to the log in place.
Usage: test_outputs.py PONDMICE_LAB"""
import os
import re
import signal
import subprocess
import sys
import tempfile
import time

WORLD = ["--seed", "23"]
LONG = "2000000"


def leftovers(d):
    found = []
    for root, _, names in os.walk(d):
        found += [os.path.join(root, n) for n in names if n.endswith((".tmp", ".lock"))]
    return found


def wait_for(test, deadline=300):
    end = time.time() + deadline
    while not test() and time.time() < end:
        time.sleep(0.01)
    return test()


def loads(lab, snapshot, cwd):
    r = subprocess.run([lab, "run", "--load", snapshot, "--days", "0"], cwd=cwd,
                       stderr=subprocess.PIPE, text=True)
    assert r.returncode == 0, f"{snapshot} does not load: {r.stderr}"
    return int(re.search(r", day (\d+)", r.stderr).group(1))


def two_runs_on_one_csv(lab, top):
    """Two runs with their own snapshots and one CSV once both ended with status 0, and the
    first run's rows were gone."""
    work = os.path.join(top, "shared")
    os.makedirs(work)
    first_cmd = [lab, "run", *WORLD, "--days", LONG, "--every", "1", "--csv", "shared.csv",
                 "--save", "first.pmw", "--save-every", "200"]
    first = subprocess.Popen(first_cmd, cwd=work, stderr=subprocess.PIPE, text=True)
    assert wait_for(lambda: os.path.exists(os.path.join(work, "first.pmw")) or
                    first.poll() is not None)
    assert first.poll() is None, "the first run ended before the second started"
    second = subprocess.run([lab, "run", "--seed", "24", "--days", "500", "--every", "1",
                             "--csv", "shared.csv", "--save", "second.pmw"], cwd=work,
                            stderr=subprocess.PIPE, text=True, timeout=60)
    csv = os.path.realpath(os.path.join(work, "shared.csv"))
    assert second.returncode == 1, f"the second run: {second.returncode} {second.stderr}"
    assert second.stderr == (f"pondmice-lab run: another run is using {csv} "
                             f"(it holds {csv}.lock)\n"), second.stderr
    first.send_signal(signal.SIGTERM)
    _, err = first.communicate(timeout=60)
    assert first.returncode == 143, f"the first run: {first.returncode} {err}"
    stopped = int(re.search(r"stopped at day (\d+)", err).group(1))
    assert sorted(os.listdir(work)) == ["first.pmw", "shared.csv"], os.listdir(work)
    # The first run's rows and no other's: those of the same run, unbroken, to that day.
    reference = os.path.join(top, "shared-reference")
    os.makedirs(reference)
    subprocess.run([lab, "run", *WORLD, "--days", str(stopped - 1), "--every", "1",
                    "--csv", "shared.csv"], cwd=reference, check=True, stderr=subprocess.DEVNULL)
    with open(os.path.join(work, "shared.csv"), "rb") as a, \
            open(os.path.join(reference, "shared.csv"), "rb") as b:
        assert a.read() == b.read(), "the shared CSV is not the first run's"
    print(f"two runs on one CSV: the second refused; the first stopped at day {stopped} "
          "with its own rows")


def full_disk(lab, top):
    """With the CSV on a full disk a run of 400,000 days went on for all of them (41.8 s)
    before it said so."""
    if os.geteuid() != 0:
        print("full disk: skipped, mounting a tmpfs needs root")
        return
    for name, extra in (("with rolling snapshots", ["--save-every", "500"]),
                        ("with a snapshot at the end only", [])):
        work = tempfile.mkdtemp(dir=top)
        disk = os.path.join(work, "disk")
        os.makedirs(disk)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", "size=512k", "tmpfs", disk],
                                 stderr=subprocess.PIPE, text=True)
        if mounted.returncode != 0:
            print(f"full disk: skipped, mount refused: {mounted.stderr.strip()}")
            return
        run = None
        try:
            run = subprocess.Popen([lab, "run", *WORLD, "--days", LONG, "--every", "1",
                                    "--csv", "disk/run.csv", "--save", "snap.pmw", *extra],
                                   cwd=work, stderr=subprocess.PIPE, text=True)

            def filled():
                s = os.statvfs(disk)
                return s.f_bavail == 0 or run.poll() is not None
            assert wait_for(filled), f"{name}: the disk never filled"
            full = time.time()
            try:
                _, err = run.communicate(timeout=30)
            except subprocess.TimeoutExpired:
                raise AssertionError(f"{name}: still running 30 s after the disk filled")
            took = time.time() - full
            lines = err.splitlines()
            assert run.returncode == 1, f"{name}: status {run.returncode}: {err}"
            line = re.fullmatch(r"pondmice-lab run: --csv disk/run.csv: No space left on "
                                r"device; stopped at day (\d+)(.*)", lines[-1])
            assert line, f"{name}: {err!r}"
            assert len(lines) == 2, f"{name}: more than the seed and one line: {err!r}"
            assert not leftovers(work), f"{name}: left {leftovers(work)}"
            csv = os.path.join(disk, "run.csv")
            if extra:
                # The CSV as the last snapshot counts it, which the line names.
                day = loads(lab, "snap.pmw", work)
                assert line.group(2) == (f"; snap.pmw holds day {day}: the same command with "
                                         "--resume goes on from there"), f"{name}: {err!r}"
                with open(csv) as f:
                    rows = f.read().splitlines()
                assert rows[-1].startswith(f"{day},"), f"{name}: ends {rows[-1]!r}"
            else:
                # No snapshot could count rows that are not on disk, and no half CSV is left.
                assert line.group(2) == "", f"{name}: {err!r}"
                assert os.listdir(disk) == [], f"{name}: {os.listdir(disk)}"
                assert not os.path.exists(os.path.join(work, "snap.pmw")), name
            print(f"full disk, {name}: status 1 {took:.2f} s after the disk filled, "
                  f"at day {line.group(1)}")
        finally:
            # The run's files closed first, so that the disk can go.
            if run is not None and run.poll() is None:
                run.kill()
                run.wait()
            if subprocess.run(["umount", disk]).returncode != 0:
                subprocess.run(["umount", "--lazy", disk], check=True)


def reader_gone(lab, top):
    """`--csv - | head` ended with status 141, no message, no snapshot and a stale lock."""
    work = os.path.join(top, "pipe")
    os.makedirs(work)
    run = subprocess.Popen([lab, "run", *WORLD, "--days", LONG, "--every", "1", "--csv", "-",
                            "--save", "snap.pmw"], cwd=work, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE)
    header = run.stdout.readline()
    assert header.startswith(b"day,"), header
    run.stdout.close()
    try:
        err = run.stderr.read().decode()
        run.wait(timeout=30)
    except subprocess.TimeoutExpired:
        run.kill()
        raise AssertionError("still running 30 s after its reader went")
    assert run.returncode == 1, f"status {run.returncode}: {err}"
    line = re.fullmatch(r"pondmice-lab run: --csv -: Broken pipe; stopped at day (\d+); "
                        r"snap.pmw holds it: the same command with --resume goes on",
                        err.splitlines()[-1])
    assert line, repr(err)
    assert loads(lab, "snap.pmw", work) == int(line.group(1))
    assert sorted(os.listdir(work)) == ["snap.pmw"], os.listdir(work)
    print(f"the CSV's reader gone: status 1 at day {line.group(1)}, the snapshot saved")


def appended(lab, top):
    """`--csv /dev/stdout >> log` renamed a new file over the log."""
    work = os.path.join(top, "append")
    os.makedirs(work)
    cmd = [lab, "run", *WORLD, "--days", "300", "--every", "10"]
    subprocess.run(cmd + ["--csv", "rows.csv"], cwd=work, check=True, stderr=subprocess.DEVNULL)
    with open(os.path.join(work, "rows.csv"), "rb") as f:
        rows = f.read()
    log = os.path.join(work, "log")
    with open(log, "wb") as f:
        f.write(b"before\n")
    inode = os.stat(log).st_ino
    expected = b"before\n"
    for named in ("/dev/stdout", "/dev/fd/{}", "/proc/self/fd/{}"):
        with open(log, "ab") as f:
            named = named.format(f.fileno())
            # The log is standard output, or a descriptor of its own beside it.
            subprocess.run(cmd + ["--csv", named], cwd=work, check=True,
                           stderr=subprocess.DEVNULL,
                           **({"stdout": f} if named == "/dev/stdout" else
                              {"pass_fds": [f.fileno()]}))
        expected += rows
        with open(log, "rb") as f:
            assert f.read() == expected, f"{named}: the log is not what was there and the rows"
        assert os.stat(log).st_ino == inode, f"{named}: the log was replaced"
    assert sorted(os.listdir(work)) == ["log", "rows.csv"], os.listdir(work)
    print("/dev/stdout, /dev/fd/3 and /proc/self/fd/3 appended to the log in place")


def main():
    lab = os.path.abspath(sys.argv[1])
    with tempfile.TemporaryDirectory() as top:
        two_runs_on_one_csv(lab, top)
        full_disk(lab, top)
        reader_gone(lab, top)
        appended(lab, top)


if __name__ == "__main__":
    main()
