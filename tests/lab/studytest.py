"""What the study tests share: a small study of 2 conditions x 3 seeds in a folder of the
test's own, run through GNU parallel with tools/study.sbatch, and read back."""
import os
import subprocess
import time

# Two mutation rates, three seeds; a snapshot every 1000 days, so that a run stopped at any
# moment has one to go on from.
STUDY = """name = "small"
days = {days}
every = 1000
save_every = 1000
replicates = 3
outputs = ["tree"]

[grid]
mutations = [2, 8]
"""
RUNS = 6


def fail(message):
    raise AssertionError(message)


class Study:
    """One copy of the study in folder, with its runs in folder/small-runs."""

    def __init__(self, lab, source, folder, days):
        self.lab = lab
        self.script = os.path.join(source, "tools", "study.sbatch")
        self.folder = folder
        os.makedirs(folder)
        self.file = os.path.join(folder, "small.toml")
        with open(self.file, "w") as f:
            f.write(STUDY.format(days=days))
        self.runs = os.path.join(folder, "small-runs")
        self.plan = os.path.join(self.runs, "plan.tsv")
        self.joblog = os.path.join(self.runs, "parallel.log")

    def tool(self, *args, status=0):
        done = subprocess.run([self.lab, "study", *args, self.file], capture_output=True,
                              text=True)
        if done.returncode != status:
            fail(f"study {' '.join(args)}: status {done.returncode}, not {status}\n"
                 f"{done.stdout}{done.stderr}")
        return done.stdout

    def parallel_line(self):
        """The README's line: every run of the plan on three cores, the command quoted for
        the shell that parallel hands it to (-q)."""
        return ["parallel", "--will-cite", "-q", "-j", "3", "--joblog", self.joblog,
                "--resume-failed", self.script, self.plan, ":::"] + \
            [str(i) for i in range(1, RUNS + 1)]

    def env(self):
        return dict(os.environ, PONDMICE_LAB=self.lab)

    def run_parallel(self):
        done = subprocess.run(self.parallel_line(), env=self.env(), capture_output=True,
                              text=True, timeout=600)
        if done.returncode != 0:
            fail(f"parallel: status {done.returncode}\n{done.stdout}{done.stderr}")
        return done.stdout

    def folder_of(self, index):
        with open(self.plan) as f:
            for line in f.read().splitlines()[1:]:
                fields = line.split("\t")
                if fields[0] == str(index):
                    return os.path.join(self.runs, fields[3])
        fail(f"the plan has no run {index}")

    def merged(self):
        self.tool("merge")
        with open(os.path.join(self.runs, "merged.csv"), "rb") as f:
            return f.read()

    def manifests(self):
        """The bytes and modification time of every manifest there is, by run."""
        found = {}
        for i in range(1, RUNS + 1):
            path = os.path.join(self.folder_of(i), "run.json")
            if os.path.exists(path):
                with open(path, "rb") as f:
                    found[i] = (f.read(), os.stat(path).st_mtime_ns)
        return found


def wait_for(what, test, seconds):
    deadline = time.time() + seconds
    while not test():
        if time.time() > deadline:
            fail(f"{seconds} s without {what}")
        time.sleep(0.02)


def check_merged(merged, reference):
    if merged != reference:
        fail("the merged CSV differs from the unbroken study's")
    lines = merged.decode().splitlines()
    if not lines[0].startswith("condition,mutations,seed,day,population,"):
        fail(f"merged header: {lines[0]}")
    keys = {tuple(line.split(",")[:3]) for line in lines[1:]}
    expected = {(f"mutations-{m}", str(m), str(s)) for m in (2, 8) for s in (1, 2, 3)}
    if keys != expected:
        fail(f"merged runs: {sorted(keys)}")
