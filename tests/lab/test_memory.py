#!/usr/bin/python3
"""pondmice-lab under an address-space limit (as prlimit --as and ulimit -v set one):
- a world that grows past the limit ends run, watch and assay with one line saying that
  memory ran out and status 1, not an abort (a destructor that allocated while the world
  was torn down once ended them with "terminate called", and the assay's workers with
  "terminate called recursively");
- a world, or an assay, that cannot fit under the limit from its start is refused before
  it starts, with status 2: the estimate counts the genome's length and the limit, not the
  machine's whole memory.
Skipped in the sanitizer build, whose shadow memory needs more address space than any
limit here leaves.
Usage: test_memory.py PONDMICE_LAB FONT_PNG"""
import os
import re
import resource
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

LAB = sys.argv[1] if len(sys.argv) > 1 else "pondmice-lab"
FONT = sys.argv[2] if len(sys.argv) > 2 else "font.png"

LIMIT = 1 << 30

# A lineage that spreads over the field: it divides to the east, north, west and south in
# turn, eating between, so that every critter on the edge of the colony has a free cell to
# divide into. With genomes of 65,536 bytes (the program, then zeros) a few thousand critters
# fill the limit, a few hundred days in.
SPREADER = bytes([0x40, 0x00, 0x0D, 0x0F, 0x40, 0x01, 0x0D, 0x0F,
                  0x40, 0x02, 0x0D, 0x0F, 0x40, 0x03, 0x0D, 0x0F, 0x1C])
GROWING = ["--genome-length", "65536", "--min-population", "0", "--width", "300",
           "--height", "300", "--initial-energy", "1000", "--max-energy", "1000000",
           "--food-energy", "1000", "--reproduce-energy", "2", "--reproduce-cost", "0",
           "--mutations", "0", "--initial-food", "10000000"]


def limited(limit):
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
    return apply


def lab(args, cwd, limit=LIMIT, env=None, timeout=300):
    return subprocess.run([LAB, *args], cwd=cwd, env=env, stdin=subprocess.DEVNULL,
                          capture_output=True, text=True, timeout=timeout,
                          preexec_fn=limited(limit) if limit else None)


class Xvfb:
    """A private X server on a display number of its own, stopped by its PID."""

    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            # -noreset: SDL connects once to probe the server and again for real, and a
            # server that resets when its last client leaves can refuse the second.
            ["Xvfb", "-displayfd", str(write_end), "-noreset", "-nolisten", "tcp", "-screen",
             "0", "800x600x24"],
            pass_fds=[write_end], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
            stderr=subprocess.DEVNULL, start_new_session=True)
        os.close(write_end)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([read_end], [], [], 30)
            chunk = os.read(read_end, 16) if ready else b""
            if not chunk:
                break
            number += chunk
        os.close(read_end)
        if not number.endswith(b"\n"):
            self.stop()
            raise RuntimeError("Xvfb did not start")
        self.display = ":" + number.decode().strip()

    def stop(self):
        if self.proc.poll() is None:
            os.kill(self.proc.pid, signal.SIGTERM)
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                os.kill(self.proc.pid, signal.SIGKILL)
                self.proc.wait()


class MemoryTest(unittest.TestCase):

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="pondmice-memory-")
        self.addCleanup(shutil.rmtree, self.dir, True)
        genome = SPREADER + bytes(65536 - len(SPREADER))
        self.genome = os.path.join(self.dir, "spreader.hex")
        with open(self.genome, "w") as f:
            f.write(" ".join("%02x" % b for b in genome) + "\n")

    def assertOutOfMemory(self, r, command, rest):
        """Status 1, and the one line about memory as the last, with nothing of an abort."""
        lines = r.stderr.splitlines()
        self.assertEqual(r.returncode, 1, r.stderr)
        self.assertNotIn("terminate", r.stderr)
        self.assertTrue(lines, "nothing on standard error")
        self.assertRegex(lines[-1], "^pondmice-lab %s: out of memory%s$" % (command, rest))
        self.assertEqual(sum("out of memory" in line for line in lines), 1, r.stderr)

    def test_a_growing_run_ends_with_one_line(self):
        r = lab(["run", "--seed", "1", "--days", "100000", "--add-genome", self.genome,
                 "--csv", "run.csv", *GROWING], self.dir)
        self.assertOutOfMemory(r, "run", r" on day \d+")
        self.assertFalse(os.path.exists(os.path.join(self.dir, "run.csv.lock")))

    def test_a_growing_assay_ends_with_one_line_whatever_its_workers(self):
        for threads in ("1", "3"):
            with self.subTest(threads=threads):
                r = lab(["assay", self.genome, "--arenas", "6", "--days", "100000",
                         "--threads", threads, "--manifest", "assay.json", *GROWING], self.dir)
                self.assertOutOfMemory(r, "assay", r" with \d+ of 6 arenas done")
                self.assertEqual(r.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(self.dir, "assay.json")))

    def test_a_growing_world_in_watch_ends_with_one_line(self):
        if shutil.which("Xvfb") is None:
            self.skipTest("no Xvfb (scripts/install-deps.sh installs it)")
        made = lab(["run", "--seed", "1", "--days", "0", "--add-genome", self.genome,
                    "--save", "spreader.pmw", *GROWING], self.dir, limit=None)
        self.assertEqual(made.returncode, 0, made.stderr)
        x = Xvfb()
        self.addCleanup(x.stop)
        env = dict(os.environ, DISPLAY=x.display)
        r = lab(["watch", "--load", "spreader.pmw", "--font", FONT], self.dir, env=env)
        self.assertOutOfMemory(r, "watch", r" on day \d+")
        day = int(re.search(r"on day (\d+)$", r.stderr.splitlines()[-1]).group(1))
        self.assertGreater(day, 10, "the world grew for days before memory ran out")

    def test_what_cannot_fit_under_the_limit_is_refused_before_it_starts(self):
        # 500,000 founders of 1024 bytes with the lab's records need about 1.2 GiB, of 256
        # bytes half a GiB: the length decides.
        world = ["--width", "2000", "--height", "1000", "--min-population", "500000"]
        asks = (r"these parameters ask for a world of 1\.\d GiB at its start \(its field and "
                r"first population\), more than the \d+ MiB of memory this process can have")
        cases = [
            ("run", ["run", "--days", "1", *world, "--genome-length", "1024", "--csv", "a.csv"],
             LIMIT, asks),
            ("watch", ["watch", *world, "--genome-length", "1024"], LIMIT, asks),
            ("assay", ["assay", self.genome, "--landscape", "--arenas", "16", "--threads", "4",
                       "--csv", "a.csv"], LIMIT,
             r"this assay asks for \d+\.\d GiB \(the genome and 16711680 mutants in 16 arenas "
             r"each, 4 at once on --threads 4\), more than the \d+ MiB of memory this process "
             r"can have"),
            ("trace", ["trace", self.genome, "--width", "16384", "--height", "1024"], 128 << 20,
             r"these parameters ask for a world of 1\d\d MiB at its start \(its field and the "
             r"genome's critter\), more than the \d+ MiB of memory this process can have"),
        ]
        for command, args, limit, message in cases:
            with self.subTest(command=command):
                r = lab(args, self.dir, limit=limit)
                self.assertEqual(r.returncode, 2, r.stderr)
                self.assertRegex(r.stderr, "^pondmice-lab %s: %s\n$" % (command, message))
                self.assertEqual(sorted(os.listdir(self.dir)), ["spreader.hex"])
        r = lab(["run", "--days", "1", *world, "--genome-length", "256"], self.dir)
        self.assertEqual(r.returncode, 0, r.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
