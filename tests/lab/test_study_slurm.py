#!/usr/bin/python3
"""A study on a real Slurm: munged, slurmctld and slurmd started here on 127.0.0.1, with a
configuration, a munge key, ports, sockets, state, spool and logs of this test's own folder,
and stopped by their PIDs at the end, also on failure. On it a study of 2 conditions x 3
seeds is submitted as a job array. One task gets what Slurm sends before a time limit
(SIGUSR1 to the batch shell alone): its run saves and stops, the task requeues itself and
goes on from the snapshot. Another gets SIGTERM, as from scancel or a preemption: it saves,
stops and stays out, and the status says so. A second submission of the whole array runs
only that one, from its snapshot; then every run is done and the merged CSV is byte for byte
the one of the same study run unbroken through GNU parallel. A third submission, the line
`study plan` printed as a reader pastes it, runs nothing. The study lives in a folder whose
name is made to run commands, and none runs. Skipped (status 77) where it cannot run as
root.
Usage: test_study_slurm.py PONDMICE_LAB SOURCE_DIR DAYS"""
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from studytest import RUNS, Study, check_merged, fail, wait_for  # noqa: E402

SKIP = 77

CONFIG = """ClusterName={name}
SlurmctldHost=localhost(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={dir}/munge.socket
StateSaveLocation={dir}/state
SlurmdSpoolDir={dir}/spool
SlurmctldPidFile={dir}/slurmctld.pid
SlurmdPidFile={dir}/slurmd.pid
SlurmctldLogFile={dir}/log/slurmctld.log
SlurmdLogFile={dir}/log/slurmd.log
MailProg=/bin/true
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
InactiveLimit=0
KillWait=5
MinJobAge=600
NodeName=node1 NodeHostname=localhost NodeAddr=127.0.0.1 CPUs=3 RealMemory=4000 State=UNKNOWN
PartitionName=test Nodes=node1 Default=YES MaxTime=INFINITE State=UP
"""


def free_ports(count):
    """Ports nobody listens on now, chosen by the system, so that a second run of this test
    on the machine takes others."""
    sockets = []
    for _ in range(count):
        s = socket.socket()
        s.bind(("127.0.0.1", 0))
        sockets.append(s)
    ports = [s.getsockname()[1] for s in sockets]
    for s in sockets:
        s.close()
    return ports


class Cluster:
    """The three daemons, each a child of this test, in the foreground."""

    def __init__(self, folder):
        self.dir = folder
        self.daemons = []
        for sub in ("state", "spool", "log"):
            os.makedirs(os.path.join(folder, sub))
        ctld_port, slurmd_port = free_ports(2)
        self.conf = os.path.join(folder, "slurm.conf")
        with open(self.conf, "w") as f:
            f.write(CONFIG.format(name="pm" + os.path.basename(folder)[-8:].lower().replace("_", ""),
                                  ctld_port=ctld_port, slurmd_port=slurmd_port, dir=folder))
        self.env = dict(os.environ, SLURM_CONF=self.conf)
        key = os.path.join(folder, "munge.key")
        with open(key, "wb") as f:
            f.write(os.urandom(1024))
        os.chmod(key, 0o400)

    def start(self):
        d = self.dir
        self.spawn("munged", ["munged", "--foreground", "--force", f"--socket={d}/munge.socket",
                              f"--key-file={d}/munge.key", f"--pid-file={d}/munged.pid",
                              f"--seed-file={d}/munged.seed", f"--log-file={d}/log/munged.log"])
        wait_for("munged's socket", lambda: os.path.exists(f"{d}/munge.socket"), 20)
        self.spawn("slurmctld", ["slurmctld", "-D", "-f", self.conf])
        self.spawn("slurmd", ["slurmd", "-D", "-N", "node1", "-f", self.conf])
        wait_for("the node to be idle", lambda: self.run(
            ["sinfo", "-h", "-n", "node1", "-o", "%T"], check=False).strip() == "idle", 60)

    def spawn(self, name, command):
        log = open(os.path.join(self.dir, "log", name + ".out"), "w")
        self.daemons.append((name, subprocess.Popen(command, stdout=log, stderr=log,
                                                    env=self.env)))

    def run(self, command, check=True):
        done = subprocess.run(command, env=self.env, capture_output=True, text=True, timeout=60)
        if check and done.returncode != 0:
            fail(f"{' '.join(command)}: status {done.returncode}\n{done.stdout}{done.stderr}")
        return done.stdout

    def jobs(self, job):
        return self.run(["squeue", "-h", "-j", job, "-o", "%i %T"], check=False).split("\n")

    def wait_idle(self, job, seconds):
        wait_for(f"job {job} to end", lambda: self.run(
            ["squeue", "-h", "-j", job, "-o", "%i"], check=False).strip() == "", seconds)

    def stop(self):
        """Cancels what is left, then stops the daemons by PID, the last started first."""
        if any(name == "slurmctld" for name, _ in self.daemons):
            self.run(["scancel", "--full", "--user=root"], check=False)
            try:
                wait_for("the queue to empty", lambda: self.run(
                    ["squeue", "-h", "-o", "%i"], check=False).strip() == "", 30)
            except AssertionError:
                pass
        for name, daemon in reversed(self.daemons):
            daemon.terminate()
            try:
                daemon.wait(timeout=20)
            except subprocess.TimeoutExpired:
                daemon.kill()
                daemon.wait()

    def logs(self):
        text = ""
        for name in ("slurmctld.log", "slurmd.log"):
            path = os.path.join(self.dir, "log", name)
            if os.path.exists(path):
                with open(path) as f:
                    text += f"--- {name}\n" + "".join(f.readlines()[-30:])
        return text


def submit(cluster, study):
    out = os.path.join(study.runs, "slurm-%A_%a.out")
    return cluster.run(["sbatch", "--parsable", f"--array=1-{RUNS}", f"--output={out}",
                        f"--export=ALL,PONDMICE_LAB={study.lab}", study.script,
                        study.plan]).strip().split(";")[0]


class Signals:
    """scancel's signals to single tasks. scancel may go on retrying after the task it
    signalled has been requeued, so none is waited for; each is stopped by its PID at the
    end."""

    def __init__(self, cluster):
        self.cluster = cluster
        self.sent = []

    def send(self, study, job, task, signal):
        """The signal to the batch shell alone, once the task is well into its days (the
        way --signal=B:... sends it), and back once the run has stopped."""
        folder = study.folder_of(task)
        wait_for(f"task {task} under way", lambda: os.path.exists(os.path.join(
            folder, "run.pmw")) and f"{job}_{task} RUNNING" in self.cluster.jobs(
                f"{job}_{task}"), 120)
        if os.path.exists(os.path.join(folder, "run.json")):
            fail(f"task {task} ended before it could be stopped: give the runs more days")
        self.sent.append(subprocess.Popen(
            ["scancel", "--batch", f"--signal={signal}", f"{job}_{task}"],
            env=self.cluster.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
        log = os.path.join(folder, "run.log")
        wait_for(f"task {task} to stop on SIG{signal}",
                 lambda: "stopped at day" in open(log).read(), 60)

    def stop(self):
        for p in self.sent:
            p.kill()
            p.wait()


def start_requeued(cluster, job, task):
    """A requeued task waits two minutes before it may start again: it may start now."""
    wait_for(f"task {task} requeued", lambda: "JobState=PENDING" in cluster.run(
        ["scontrol", "show", "job", f"{job}_{task}"], check=False), 60)
    cluster.run(["scontrol", "update", f"JobId={job}_{task}", "StartTime=now"])


def check_outputs(study, job, said):
    """Each task's words in its Slurm output, by task."""
    for task, words in said.items():
        with open(os.path.join(study.runs, f"slurm-{job}_{task}.out")) as f:
            text = f.read()
        for w in words:
            if w not in text:
                fail(f"task {task} of job {job} did not say '{w}':\n{text}")


START = time.time()


def phase(name):
    print(f"{time.time() - START:6.1f} s  {name}", flush=True)


def main():
    lab, source, days = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3]
    if os.geteuid() != 0:
        print("SKIP: Slurm's daemons and munged run as root here, and this test is not root")
        return SKIP
    for tool in ("munged", "slurmctld", "slurmd", "sbatch", "parallel"):
        if shutil.which(tool) is None:
            fail(f"{tool} is missing: scripts/install-deps.sh installs slurm-wlm, munge, parallel")
    # A short path: munge's and Slurm's sockets (up to 40 characters past it) must fit in a
    # socket's address of 108.
    base = tempfile.gettempdir()
    work = tempfile.mkdtemp(prefix="pm-slurm-", dir=base if len(base) <= 48 else "/tmp")
    cluster = Cluster(os.path.join(work, "cluster"))
    signals = Signals(cluster)
    try:
        reference = Study(lab, source, os.path.join(work, "parallel"), days)
        reference.tool("plan")
        reference.run_parallel()
        expected = reference.merged()

        phase("reference study through GNU parallel done")
        cluster.start()
        study = Study(lab, source, os.path.join(work, "slurm it's $(touch PWNED) `touch X`"), days)
        said = study.tool("plan")
        phase("cluster up, study planned")
        job = submit(cluster, study)
        # Task 1 has Slurm's warning before a time limit: it saves, stops and is requeued.
        signals.send(study, job, 1, "USR1")
        phase("task 1 stopped")
        start_requeued(cluster, job, 1)
        # Task 4 has the SIGTERM of scancel or a preemption: it saves, stops and stays out.
        signals.send(study, job, 4, "TERM")
        phase("task 4 stopped")
        cluster.wait_idle(job, 300)
        check_outputs(study, job, {1: [": stopped, its snapshot kept", ": done"],
                                   4: [": stopped, its snapshot kept"]})
        status = study.tool("status")
        if f"{RUNS} runs, {RUNS - 1} done, 0 running, 0 failed, 1 missing" not in status or \
                "stopped: resumes from its snapshot" not in status:
            fail(f"status after the array with task 4 stopped:\n{status}")
        study.tool("merge", status=1)

        # The whole array again: the stopped run goes on, the others are skipped.
        before = study.manifests()
        phase("first array done")
        again = submit(cluster, study)
        cluster.wait_idle(again, 300)
        check_outputs(study, again, {i: [": done" if i == 4 else ": already done"]
                                     for i in range(1, RUNS + 1)})
        for task in (1, 4):
            with open(os.path.join(study.folder_of(task), "run.log")) as f:
                if "resuming from" not in f.read():
                    fail(f"task {task} started again from day 1, not from its snapshot")
        after = study.manifests()
        if any(after[i] != before[i] for i in before):
            fail("the second submission ran a run that was done")
        status = study.tool("status")
        if f"{RUNS} runs, {RUNS} done, 0 running, 0 failed, 0 missing" not in status:
            fail(f"status after the second submission:\n{status}")
        check_merged(study.merged(), expected)

        # And once more, as the plan printed it, pasted in a folder with tools/ in it, where
        # the tasks' output goes: nothing runs.
        phase("second array done")
        here = os.path.join(work, "here")
        os.makedirs(here)
        os.symlink(os.path.join(source, "tools"), os.path.join(here, "tools"))
        line = [w for w in said.splitlines() if "on Slurm:" in w][0].split(":", 1)[1].strip()
        done = subprocess.run(["/bin/bash", "-c", line], cwd=here, capture_output=True,
                              text=True, timeout=60,
                              env=dict(cluster.env, PONDMICE_LAB=study.lab))
        if done.returncode != 0 or not done.stdout.startswith("Submitted batch job "):
            fail(f"the printed line {line}: status {done.returncode}\n{done.stdout}{done.stderr}")
        third = done.stdout.split()[3]
        cluster.wait_idle(third, 120)
        for i in range(1, RUNS + 1):
            with open(os.path.join(here, f"slurm-{third}_{i}.out")) as f:
                if ": already done" not in f.read():
                    fail(f"task {i} of the printed line's job did not say it was done")
        if study.manifests() != after:
            fail("the third submission ran a run again")
        for top, folders, files in os.walk(work):
            if "PWNED" in folders + files or "X" in folders + files:
                fail(f"a study's folder's name ran as a command, in {top}")
    except AssertionError:
        print(cluster.logs())
        raise
    finally:
        signals.stop()
        cluster.stop()
        phase("the daemons stopped")
        shutil.rmtree(work, ignore_errors=True)
    print(f"a study of {RUNS} runs on Slurm, one task stopped by the time limit's warning and "
          "requeued, one by SIGTERM and resubmitted: the merged bytes of the unbroken study "
          "through GNU parallel; submitted once more, nothing ran")
    return 0


if __name__ == "__main__":
    sys.exit(main())
