#!/usr/bin/python3
"""tools/study.sbatch and the lines `study plan` prints, without Slurm:
- how the script records the way its run ended, with a stand-in for pondmice-lab that ends
  as it is told: a run stopped by a signal, SIGKILL too (as the kernel ends a run out of
  memory), runs again the next time; one that failed is recorded and left alone;
- text from a study or its plan never reaches a shell: a hostile description is refused
  before anything is made, a hostile plan's line is refused (a word of a shell's characters
  too) and a plain one handed over word for word, and a study in a folder whose name is made to run commands is planned, run through the
  printed GNU parallel line, looked at and merged without running any;
- a study grown by more seeds, planned again and run again with the same printed line,
  runs every run: the job log whose indices named other runs is moved aside.
Usage: test_study_script.py PONDMICE_LAB SOURCE_DIR"""
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studytest import fail, wait_for  # noqa: E402

# The stand-in for pondmice-lab: writes its arguments, one a line, to FAKE_ARGS, takes
# `study run PLAN INDEX` as the plan's line's run, and then ends as FAKE_END says: "exit N", "signal NAME" (by its own hand), "sleep" (until a signal
# ends it) or "done" (a manifest, status 0). Like the tool, it takes back the signals that
# a background job of a script starts with ignored.
FAKE = r"""#!/usr/bin/python3
import os, signal, sys, time
for name in ("SIGINT", "SIGTERM", "SIGHUP"):
    signal.signal(getattr(signal, name), signal.SIG_DFL)
args = sys.argv[1:]
with open(os.environ["FAKE_ARGS"], "a") as f:
    f.write("".join(a + "\n" for a in args))
if args[:2] == ["study", "run"]:
    with open(args[2]) as f:
        line = next(l for l in f if l.split("\t")[0] == args[3])
    args = line.rstrip("\n").split("\t")[4].split(" ")[1:]
folder = os.path.dirname(args[args.index("--csv") + 1]) if "--csv" in args else "."
print("pondmice-lab run: the stand-in's last line", file=sys.stderr)
end = os.environ["FAKE_END"]
if end == "done":
    open(os.path.join(folder, "run.json"), "w").write("{}")
elif end.startswith("exit "):
    sys.exit(int(end[5:]))
elif end.startswith("signal "):
    os.kill(os.getpid(), getattr(signal, "SIG" + end[7:]))
    time.sleep(5)
    sys.exit(99)
elif end == "sleep":
    open(os.path.join(folder, "started"), "w").close()
    time.sleep(60)
    sys.exit(98)
"""

DESCRIPTION = """days = {days}
every = 10
save_every = 10
replicates = {replicates}

[grid]
mutations = [2, 8]
"""


def run(command, status=0, **options):
    done = subprocess.run(command, capture_output=True, text=True, timeout=300, **options)
    if status is not None and done.returncode != status:
        fail(f"{command}: status {done.returncode}, not {status}\n{done.stdout}{done.stderr}")
    return done


class Bench:
    """A folder of the test's own: the study's description, a stand-in tool and a working
    folder with tools/ (a link to the source's), where the printed lines are run."""

    def __init__(self, lab, source, folder):
        self.lab, self.source, self.folder = lab, source, folder
        self.script = os.path.join(source, "tools", "study.sbatch")
        self.cwd = os.path.join(folder, "here")
        os.makedirs(self.cwd)
        os.symlink(os.path.join(source, "tools"), os.path.join(self.cwd, "tools"))
        self.fake = os.path.join(folder, "fake-lab")
        with open(self.fake, "w") as f:
            f.write(FAKE)
        os.chmod(self.fake, 0o755)
        self.args = os.path.join(folder, "args")

    def tool(self, *args, status=0):
        return run([self.lab, *args], status=status, cwd=self.cwd).stdout

    def describe(self, folder, days=40, replicates=2):
        os.makedirs(folder, exist_ok=True)
        path = os.path.join(folder, "s.toml")
        with open(path, "w") as f:
            f.write(DESCRIPTION.format(days=days, replicates=replicates))
        return path

    def sbatch(self, plan, *index, end="done", status=None, env=None, wait=True, lab=None):
        environment = dict(os.environ, PONDMICE_LAB=lab or self.fake, FAKE_END=end,
                           FAKE_ARGS=self.args)
        environment.update(env or {})
        command = [self.script, plan, *index]
        if not wait:
            return subprocess.Popen(command, env=environment, cwd=self.cwd, text=True,
                                    stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                    start_new_session=True)
        return run(command, status=status, env=environment, cwd=self.cwd)

    def printed(self, said, start):
        """The line of the plan's words that starts with start, as printed."""
        for line in said.splitlines():
            if line.strip().startswith(start):
                return line.split(":", 1)[1].strip()
        fail(f"study plan printed no '{start}' line:\n{said}")

    def shell(self, line, status=0):
        """A printed line as a reader pastes it: to bash, in the working folder, with the
        real tool."""
        path = os.path.dirname(self.lab) + os.pathsep + os.environ.get("PATH", "")
        return run(["/bin/bash", "-c", line], status=status, cwd=self.cwd,
                   env=dict(os.environ, PONDMICE_LAB=self.lab, PATH=path),
                   stdin=subprocess.DEVNULL)

    def nothing_ran(self, what):
        for top, folders, files in os.walk(self.folder):
            for name in folders + files:
                if name in ("PWNED", "X"):
                    fail(f"{what} ran a command from a study: {os.path.join(top, name)}")


def stop(script, name, started):
    """Sends the script SIG{name} once started() holds, and returns what it said; the
    script's process group (the run too) is killed if they outlast that."""
    try:
        wait_for("the run to start", started, 120)
        script.send_signal(getattr(signal, "SIG" + name))
        try:
            return script.communicate(timeout=120)
        except subprocess.TimeoutExpired:
            fail(f"the script and its run went on after SIG{name}")
    finally:
        if script.poll() is None:
            os.killpg(script.pid, signal.SIGKILL)
            script.wait()


def check_endings(bench):
    """Each way the run can end, and what the next pass does with it."""
    plan = os.path.join(bench.folder, "endings", "s-runs", "plan.tsv")
    bench.tool("study", "plan", bench.describe(os.path.dirname(os.path.dirname(plan))))
    folder = os.path.join(os.path.dirname(plan), "mutations-2", "seed-1")
    cases = [
        # (how the run ends, the script's status, recorded as failed, words said)
        ("exit 0", 0, False, ": done"),
        ("exit 1", 1, True, ": failed with status 1: pondmice-lab run: the stand-in's last line"),
        ("exit 2", 1, True, ": failed with status 2: pondmice-lab run: the stand-in's last line"),
        ("signal TERM", 143, False, ": stopped, its snapshot kept"),
        ("signal INT", 130, False, ": stopped, its snapshot kept"),
        ("signal HUP", 129, False, ": stopped, its snapshot kept"),
        # The kernel's end of a run out of memory, or kill -9.
        ("signal KILL", 137, False, ": stopped, its snapshot kept"),
        # A crash is the program's fault, and would come again.
        ("signal SEGV", 1, True, ": failed with status 139"),
        ("signal ABRT", 1, True, ": failed with status 134"),
    ]
    for end, status, failed, said in cases:
        shutil.rmtree(folder, ignore_errors=True)
        done = bench.sbatch(plan, "1", end=end)
        if done.returncode != status:
            fail(f"a run ending by {end}: the script's status is {done.returncode}, not "
                 f"{status}\n{done.stdout}{done.stderr}")
        if os.path.exists(os.path.join(folder, "failed")) != failed:
            fail(f"a run ending by {end}: recorded as failed: {not failed}")
        if said not in done.stdout + done.stderr:
            fail(f"a run ending by {end} did not say '{said}':\n{done.stdout}{done.stderr}")
        if end == "signal KILL" and "killed by SIGKILL (perhaps for want of memory)" not in \
                done.stderr:
            fail(f"a run killed did not say so:\n{done.stderr}")
        # The next pass: a stopped run runs again; a failed one is reported and left alone.
        again = bench.sbatch(plan, "1", end="done")
        if failed:
            if again.returncode != 1 or "failed before (status " not in again.stderr or \
                    "rm " + os.path.join(folder, "failed") not in again.stderr:
                fail(f"after {end}, the next pass: {again.returncode}\n{again.stderr}")
        elif end != "exit 0" and (again.returncode != 0 or ": done" not in again.stdout):
            fail(f"a run stopped by {end} did not run again:\n{again.stdout}{again.stderr}")
    # The script's own signals (a Ctrl-C, a hang-up, a cancel, Slurm's warning before the
    # time limit) go to the run, which stops; each is run again the next time.
    for name, status in (("HUP", 129), ("INT", 130), ("TERM", 143), ("USR1", 143)):
        shutil.rmtree(folder, ignore_errors=True)
        script = bench.sbatch(plan, "1", end="sleep", wait=False)
        out, err = stop(script, name, lambda: os.path.exists(os.path.join(folder, "started")))
        if script.returncode != status or os.path.exists(os.path.join(folder, "failed")) or \
                ": stopped, its snapshot kept" not in out:
            fail(f"the script stopped by SIG{name}: status {script.returncode}\n{out}{err}")
    # The tool itself, which leaves a signal it started with ignored alone, as a background
    # job of a script starts with SIGINT: a Ctrl-C passed on still stops it, after a save.
    plan = os.path.join(bench.folder, "long", "s-runs", "plan.tsv")
    bench.tool("study", "plan", bench.describe(os.path.dirname(os.path.dirname(plan)),
                                               days=2000000000))
    folder = os.path.join(os.path.dirname(plan), "mutations-2", "seed-1")
    for name, status in (("INT", 130), ("HUP", 129)):
        shutil.rmtree(folder, ignore_errors=True)
        script = bench.sbatch(plan, "1", wait=False, lab=bench.lab)
        out, err = stop(script, name, lambda: os.path.exists(os.path.join(folder, "run.pmw")))
        with open(os.path.join(folder, "run.log")) as f:
            log = f.read()
        if script.returncode != status or "stopped at day" not in log or \
                f"by SIG{name}" not in log:
            fail(f"the tool under the script, SIG{name}: status {script.returncode}\n{out}{err}"
                 f"{log}")


def check_hostile(bench):
    """A study's or a plan's text that a shell would run, refused or passed on as words."""
    # The description's values: refused before anything is made.
    folder = os.path.join(bench.folder, "hostile")
    os.makedirs(folder)
    for key, value in (("runs", '"r$(touch PWNED)"'), ("runs", '"r`touch PWNED`"'),
                       ("runs", '"r;touch PWNED"'), ("runs", '"r\\ntouch PWNED"'),
                       ("name", '"s$(touch PWNED)"'), ("name", '"\\u001b]0;PWNED\\u0007"')):
        path = os.path.join(folder, "s.toml")
        with open(path, "w") as f:
            f.write(f"{key} = {value}\ndays = 10\nreplicates = 1\n")
        for action in ("plan", "status", "merge"):
            done = bench.tool("study", action, path, status=2)
            if done:
                fail(f"study {action} of a hostile {key} said {done}")
        if os.listdir(folder) != ["s.toml"]:
            fail(f"a hostile {key} left {os.listdir(folder)}")
    with open(os.path.join(folder, "s.toml"), "w") as f:
        f.write('days = 10\nreplicates = 1\n[[conditions]]\nname = "c$(touch PWNED)"\n')
    bench.tool("study", "plan", os.path.join(folder, "s.toml"), status=2)

    # A plan's lines, as a hand or another tool might have left them: a folder that leaves
    # the plan's, a command that is not a run, an index or offset that bash would evaluate.
    plan = os.path.join(folder, "plan.tsv")
    command = "pondmice-lab run --seed 1 --csv c/seed-1/run.csv"
    lines = ["1\tc\t1\t../c/seed-1\t" + command,
             "2\tc\t1\t/c/seed-1\t" + command,
             "3\tc\t1\tc$(touch PWNED)/seed-1\t" + command,
             "4\tc\t1\tc/seed-1\tsh -c touch${IFS}PWNED",
             "5\tc`touch PWNED`\t1\tc/seed-1\t" + command,
             "6\tc\t1\tc/seed-1\tpondmice-lab run --csv c/seed-1/run.csv $(touch PWNED) `touch "
             "PWNED` ;touch PWNED",
             "7\tc\t1\tc/seed-1\t" + command]
    with open(plan, "w") as f:
        f.write("index\tcondition\tseed\tfolder\tcommand\n" + "\n".join(lines) + "\n")
    for index in "123456":
        done = bench.sbatch(plan, index, status=2)
        if f"study.sbatch: run {index} of {plan} is not a line that pondmice-lab study plan " \
                "writes" not in done.stderr:
            fail(f"plan line {index}: {done.stderr}")
    if os.path.exists(os.path.join(folder, "c")):
        fail("a refused line made its folder")
    # A plain line is run by the tool itself, from the plan's folder: the script hands it the
    # plan and the index, never the command's words.
    if os.path.exists(bench.args):
        os.remove(bench.args)
    bench.sbatch(plan, "7", status=0)
    with open(bench.args) as f:
        got = f.read().splitlines()
    if got != ["study", "run", "plan.tsv", "7"]:
        fail(f"the script's words to the tool: {got}")
    # The tool's own reading of the lines: the plain one runs as its words say, the others
    # are refused, each with its reason, and make nothing.
    # (in the folder the script made for it, as it makes one for every run)
    done = run([bench.lab, "study", "run", "plan.tsv", "7"], cwd=folder)
    if not os.path.exists(os.path.join(folder, "c", "seed-1", "run.csv")):
        fail(f"study run of a plain line wrote no CSV: {done.stderr}")
    shutil.rmtree(os.path.join(folder, "c"))
    for index, said in (("4", "has no run 4 that pondmice-lab study plan writes"),
                        ("6", "has no run 6 that pondmice-lab study plan writes"),
                        ("8", "has no run 8"), ("0", "give the run's index"),
                        ("$(touch PWNED)", "give the run's index")):
        done = run([bench.lab, "study", "run", "plan.tsv", index], status=2, cwd=folder)
        if said not in done.stderr:
            fail(f"study run of line {index}: {done.stderr}")
    if os.path.exists(os.path.join(folder, "c")):
        fail("a refused line of study run made its folder")
    for index, offset in (("$(touch PWNED)", "0"), ("a[$(touch PWNED)]", "0"),
                          ("1", "a[$(touch PWNED)]"), ("1;touch PWNED", "0")):
        done = bench.sbatch(plan, index, status=2, env={"STUDY_OFFSET": offset})
        if "is not a run's index (nor STUDY_OFFSET)" not in done.stderr:
            fail(f"index {index}, offset {offset}: {done.stderr}")
    bench.nothing_ran("a hostile description or plan")

    # A folder's name made to run commands, where a reader keeps a study: every line printed
    # runs as it reads.
    folder = os.path.join(bench.folder, "it's $(touch PWNED) \"a b\"; `touch X`")
    path = bench.describe(folder, days=20, replicates=1)
    said = bench.tool("study", "plan", path)
    bench.shell(bench.printed(said, "or:"))
    status = bench.tool("study", "status", path)
    if "2 runs, 2 done, 0 running, 0 failed, 0 missing" not in status:
        fail(f"the study in a hostile folder, run by the printed line:\n{status}")
    bench.tool("study", "merge", path)
    # merge's own advice to a reader, for a study not done: a command that runs as it reads.
    os.remove(os.path.join(folder, "s-runs", "mutations-8", "seed-1", "run.json"))
    done = run([bench.lab, "study", "merge", path], status=1, cwd=bench.cwd)
    advice = done.stderr.split("see ", 1)[1].split(", or merge")[0]
    if "2 runs, 1 done, 0 running, 0 failed, 1 missing" not in bench.shell(advice).stdout:
        fail(f"merge's advice {advice} did not run as it reads")
    bench.nothing_ran("the printed lines of a study in a hostile folder")


def check_grown(bench):
    """2 conditions x 2 seeds run through the printed line, then 4 seeds, planned and run
    through the printed line again: GNU parallel's job log said indices 1 to 4 had ended
    well, and they now name other runs, which were left out."""
    folder = os.path.join(bench.folder, "grown")
    path = bench.describe(folder, days=40, replicates=2)
    said = bench.tool("study", "plan", path)
    bench.shell(bench.printed(said, "or:"))
    if "4 runs, 4 done" not in bench.tool("study", "status", path):
        fail("the first pass left runs out")
    bench.describe(folder, days=40, replicates=4)
    said = bench.tool("study", "plan", path)
    log = os.path.join(folder, "s-runs", "parallel.log")
    if f"{log} moved to {log}.1" not in said or not os.path.exists(log + ".1"):
        fail(f"the plan changed, and the job log stayed:\n{said}")
    bench.shell(bench.printed(said, "or:"))
    status = bench.tool("study", "status", path)
    if "8 runs, 8 done, 0 running, 0 failed, 0 missing" not in status:
        fail(f"the grown study, run again with the printed line:\n{status}")
    # The same plan again moves nothing.
    said = bench.tool("study", "plan", path)
    if "moved" in said or not os.path.exists(log):
        fail(f"an unchanged plan moved its job log:\n{said}")


def main():
    lab, source = os.path.abspath(sys.argv[1]), sys.argv[2]
    if shutil.which("parallel") is None:
        fail("parallel is missing: scripts/install-deps.sh installs it")
    work = tempfile.mkdtemp(prefix="pondmice-study-script-")
    start = time.time()
    try:
        bench = Bench(lab, source, work)
        check_endings(bench)
        check_hostile(bench)
        check_grown(bench)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"tools/study.sbatch's endings, hostile studies and plans, a grown study: "
          f"{time.time() - start:.1f} s")


if __name__ == "__main__":
    main()
