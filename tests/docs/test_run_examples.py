"""The examples' runner catches what it is for: a page whose example uses an option the lab
no longer has, prints another figure than the page shows, or names in its short version an
option it does not have fails, and so do a link to a file or a heading that is not there;
a page whose examples run as shown, the short version and `...` included, passes.

    test_run_examples.py BUILD
"""

import os
import shutil
import subprocess
import sys
import tempfile
import unittest

BUILD = os.path.abspath(sys.argv[1])
RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "run_examples.py")

RUN = """<!-- example%s -->
```sh
pondmice-lab run --seed 3 --days %s --every 100 --csv - 2>/dev/null | tail -1 | cut -d, -f1
```
"""
OUTPUT = """<!-- output -->
```text
%s
```
"""

# name, page, whether it passes, what the runner must say
CASES = [
    ("runs as shown", RUN % ("", "200") + OUTPUT % "201", True, "ran page.md:1"),
    ("any lines", "<!-- example -->\n```sh\nseq 5\n```\n" + OUTPUT % "1\n...\n5", True, "ran"),
    ("the short version runs", RUN % (': short="--days 300"', "100000") + OUTPUT % "301", True,
     "ran"),
    ("a removed option", RUN % ("", "200 --no-such-option"), False, "status 2"),
    ("another figure", RUN % ("", "200") + OUTPUT % "301", False, "where the page shows"),
    ("a short version of an option the example lacks", RUN % (': short="--weeks 3"', "200"),
     False, "short names --weeks"),
    ("a replacement of text the example lacks", RUN % (': replace="--month => --days"', "200"),
     False, "replace names"),
    ("a mark with no block under it", "<!-- example -->\ntext\n", False, "no ```sh block"),
    ("a link to a file that is not there", "[gone](gone.md)\n" + RUN % ("", "200"), False,
     "gone.md, which is not there"),
    ("a link to a heading that is not there", "# Here\n\n[up](#there)\n" + RUN % ("", "200"),
     False, "a heading page.md does not have"),
    ("a link to a heading that is there", "# Here, `now`\n\n[up](#here-now)\n" + RUN % ("", "200"),
     True, "ran"),
    ("no examples", "nothing to run\n", False, "no examples"),
]


class Runner(unittest.TestCase):
    def test_cases(self):
        for name, page, passes, said in CASES:
            with self.subTest(name):
                folder = tempfile.mkdtemp(prefix="pondmice-runner-")
                try:
                    with open(os.path.join(folder, "page.md"), "w") as f:
                        f.write(page)
                    done = subprocess.run([sys.executable, RUNNER, folder, BUILD, "page.md"],
                                          capture_output=True, text=True, timeout=300)
                    self.assertEqual(done.returncode, 0 if passes else 1, done.stdout + done.stderr)
                    self.assertIn(said, done.stdout)
                    # The examples ran in a scratch folder of their own, gone afterwards.
                    self.assertEqual(os.listdir(folder), ["page.md"])
                finally:
                    shutil.rmtree(folder)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
