"""`cmake --install BUILD --prefix DIR`: the manual pages of the program, the tool and each
of its commands open with `man`, and the installed pondmice-lab, run from a folder of its
own with nothing but the prefix's bin on its PATH, finds the font installed beside it: its
window, paused on day 1 of a seed, is the very picture `run --picture` paints of that day
with the font built in. A damaged font in the prefix is the one refused, so the window's
font came from the prefix and not from the build.

    test_install.py CMAKE BUILD
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

CMAKE, BUILD = sys.argv[1], os.path.abspath(sys.argv[2])


def pixels(path):
    """The image's pixels as 8-bit RGB, whatever its PNG type."""
    return subprocess.run(["convert", path, "-depth", "8", "rgb:-"], check=True,
                          capture_output=True).stdout


class Installed(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="pondmice-install-")
        cls.prefix = os.path.join(cls.folder, "prefix")
        subprocess.run([CMAKE, "--install", BUILD, "--prefix", cls.prefix], check=True,
                       stdout=subprocess.DEVNULL)
        cls.lab = os.path.join(cls.prefix, "bin", "pondmice-lab")
        cls.elsewhere = os.path.join(cls.folder, "elsewhere")
        os.mkdir(cls.elsewhere)
        # No font, no build and no source folder on the way: only the prefix.
        cls.env = {"PATH": os.path.join(cls.prefix, "bin") + ":/usr/bin:/bin",
                   "HOME": cls.folder, "LC_ALL": "C.UTF-8"}

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.folder)

    def lab_run(self, *args):
        return subprocess.run(["pondmice-lab", *args], cwd=self.elsewhere, env=self.env,
                              capture_output=True, text=True, timeout=120)

    def commands(self, *words):
        """The commands that `pondmice-lab WORDS --help` lists."""
        text = self.lab_run(*words, "--help").stdout
        listed = text.split("Subcommands:\n", 1)
        if len(listed) < 2:
            return []
        return re.findall(r"^  ([a-z]+) ", listed[1].split("\n\n", 1)[0], re.M)

    def test_every_command_has_a_manual_page(self):
        pages = ["pondmice", "pondmice-lab"]
        commands = self.commands()
        self.assertIn("run", commands)
        self.assertIn("study", commands)
        for command in commands:
            pages.append("pondmice-lab-" + command)
            pages.extend("pondmice-lab-%s-%s" % (command, sub) for sub in self.commands(command))
        self.assertIn("pondmice-lab-study-summary", pages)
        env = dict(self.env, MANPATH=os.path.join(self.prefix, "share", "man"),
                   MANPAGER="cat", PAGER="cat", MANWIDTH="100")
        for page in pages:
            with self.subTest(page=page):
                shown = subprocess.run(["man", page], cwd=self.elsewhere, env=env,
                                       capture_output=True, text=True, timeout=60)
                self.assertEqual(shown.returncode, 0, shown.stderr)
                # The page is the command's, its name and its own options.
                self.assertRegex(shown.stdout, r"NAME\n\s+%s\s+-\s+\S" % re.escape(page))
                if page.startswith("pondmice-lab-"):
                    words = page[len("pondmice-lab-"):].replace("-", " ", 1)
                    self.assertIn("pondmice-lab " + words, shown.stdout)
                    self.assertIn("--help", shown.stdout)
        run_page = subprocess.run(["man", "pondmice-lab-run"], cwd=self.elsewhere, env=env,
                                  capture_output=True, text=True, timeout=60).stdout
        for option in ("--seed", "--days", "--csv", "--picture", "--mutations"):
            self.assertIn(option, run_page)

    def watch_window(self, display):
        """A screenshot of the installed tool's watch window, paused on day 1 of seed 1."""
        env = dict(self.env, DISPLAY=display)
        watch = subprocess.Popen(["pondmice-lab", "watch", "--seed", "1", "--paused"],
                                 cwd=self.elsewhere, env=env, stdout=subprocess.DEVNULL,
                                 stderr=subprocess.PIPE, text=True)
        try:
            deadline = time.monotonic() + 60
            window = ""
            while not window and time.monotonic() < deadline:
                if watch.poll() is not None:
                    self.fail("watch ended: " + watch.stderr.read())
                window = subprocess.run(["xdotool", "search", "--name", "^pondmice$"], env=env,
                                        capture_output=True, text=True).stdout.split()
                window = window[0] if window else ""
                time.sleep(0.2)
            self.assertTrue(window, "no window within a minute")
            shot = os.path.join(self.folder, "watch.png")
            # The window is drawn once it is mapped; a paused world draws the same again.
            for _ in range(50):
                subprocess.run(["import", "-window", window, shot], env=env, check=True,
                               capture_output=True)
                if len(set(pixels(shot))) > 2:
                    break
                time.sleep(0.2)
            return shot
        finally:
            watch.send_signal(signal.SIGTERM)
            try:
                watch.wait(timeout=30)
            except subprocess.TimeoutExpired:
                watch.kill()
                watch.wait()
            watch.stderr.close()

    def test_the_installed_tool_finds_its_font_from_any_folder(self):
        made = self.lab_run("run", "--seed", "1", "--days", "0", "--picture", "day1.png")
        self.assertEqual(made.returncode, 0, made.stderr)
        expected = pixels(os.path.join(self.elsewhere, "day1.png"))
        read, write = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0",
                                 "1024x768x24", "-nolisten", "tcp"], pass_fds=(write,),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write)
        try:
            with os.fdopen(read) as told:
                display = ":" + told.readline().strip()
            shot = self.watch_window(display)
            self.assertEqual(pixels(shot), expected,
                             "the installed watch's window is not the picture of day 1")
        finally:
            xvfb.terminate()
            xvfb.wait()
        self.assertEqual(os.listdir(self.elsewhere), ["day1.png"],
                         "the tool wrote into the folder it ran in")

    def test_the_font_in_the_prefix_is_the_one_read(self):
        font = os.path.join(self.prefix, "share", "pondmice", "font.png")
        kept = font + ".kept"
        os.rename(font, kept)
        try:
            with open(font, "w") as damaged:
                damaged.write("not an image\n")
            env = dict(self.env, SDL_VIDEODRIVER="dummy")
            watch = subprocess.run(["pondmice-lab", "watch", "--seed", "1"], cwd=self.elsewhere,
                                   env=env, capture_output=True, text=True, timeout=60)
            self.assertNotEqual(watch.returncode, 0)
            self.assertIn(font, watch.stderr)
        finally:
            os.replace(kept, font)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
