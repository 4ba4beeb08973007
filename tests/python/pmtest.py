"""What the Python module's tests share: the lab's tool, its runs, and a folder a test."""

import os
import subprocess
import sys
import tempfile
import unittest

# The lab's pondmice-lab, from the command line (ctest passes it) or the environment.
LAB = sys.argv[1] if len(sys.argv) > 1 else os.environ.get("PONDMICE_LAB", "pondmice-lab")
SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def lab(*args, check=True):
    """pondmice-lab with args: its status and standard error."""
    done = subprocess.run([LAB, *map(str, args)], capture_output=True, text=True)
    if check and done.returncode != 0:
        raise AssertionError(f"pondmice-lab {' '.join(map(str, args))}: {done.stderr}")
    return done


def options(parameters):
    """World(**parameters) as run's options: food_growth_stride=3 is --food-growth-stride 3."""
    words = []
    for name, value in parameters.items():
        words += ["--" + name.replace("_", "-"), str(value)]
    return words


class FolderTest(unittest.TestCase):
    """A test with a fresh folder of its own, removed afterwards."""

    def setUp(self):
        self._folder = tempfile.TemporaryDirectory(prefix="pondmice-python-")
        self.folder = self._folder.name

    def tearDown(self):
        self._folder.cleanup()

    def path(self, name):
        return os.path.join(self.folder, name)


def main():
    unittest.main(argv=sys.argv[:1], verbosity=2)
