"""Ctrl-C while a world runs stops it at the end of the day in progress with
KeyboardInterrupt, and the world goes on from there as one never stopped."""

import os
import signal
import subprocess
import sys

import pmtest

# The child: a world run for far longer than the test waits, stopped by SIGINT.
CHILD = r"""
import sys
import pondmice
world = pondmice.World(seed=41, width=120, height=80, min_population=200)
world.run(10)
print("running", flush=True)
try:
    world.{call}
    print("not interrupted", flush=True)
    sys.exit(1)
except KeyboardInterrupt:
    pass
done = world.days_done
stopped = world.hash()
world.run(25)
fresh = pondmice.World(seed=41, width=120, height=80, min_population=200)
fresh.run(done)
same_stop = fresh.hash() == stopped
fresh.run(25)
print(done, same_stop, fresh.hash() == world.hash(), flush=True)
"""


class Interrupt(pmtest.FolderTest):
    def interrupted(self, call):
        """The child's line after a SIGINT some time into its call."""
        child = subprocess.Popen([sys.executable, "-c", CHILD.replace("{call}", call)],
                                 stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                                 cwd=self.folder, env=os.environ)
        try:
            self.assertEqual(child.stdout.readline(), "running\n")
            try:
                child.wait(timeout=1.0)
            except subprocess.TimeoutExpired:
                pass
            child.send_signal(signal.SIGINT)
            out, err = child.communicate(timeout=120)
        finally:
            if child.poll() is None:
                child.kill()
                child.wait()
        self.assertEqual(child.returncode, 0, err)
        return out.split()

    def test_ctrl_c_stops_at_a_days_end(self):
        for call in ("run(10 ** 9)", "rows(10 ** 9, 10)"):
            with self.subTest(call=call):
                # A child held up by a loaded machine may take the signal before its call
                # begins, at day 10; it is asked again.
                for _ in range(5):
                    done, same_stop, same_after = self.interrupted(call)
                    if int(done) > 10:
                        break
                self.assertGreater(int(done), 10)
                self.assertEqual((same_stop, same_after), ("True", "True"))

if __name__ == "__main__":
    pmtest.main()
