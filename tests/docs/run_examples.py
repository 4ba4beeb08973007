"""Runs every example of the README and the guide as a reader would type it, and holds the
pages' links to files and headings that are there (MkDocs 1.4 checks the guide's links to
pages, not to headings, and not the README's).

An example is a ```sh block right after a line `<!-- example -->`; the ```text block after a
line `<!-- output -->` that follows it is what the example prints (standard output and
error together), line for line, where a line `...` stands for any number of lines. A long
example runs in a short version:

    <!-- example: short="--days 200 --every 100" -->   each option named takes that value
    <!-- example: replace="{1..320} => {1..8}" -->     the text on the left is replaced

(both may be given, `replace` more than once, separated by ` ; `). The blocks of one page
run in order in one scratch folder of their own, by bash with -e and -o pipefail, with the
build's programs and the source's tools on the PATH, PONDMICE_LAB naming the build's tool,
PYTHONPATH its Python module, and in the folder the links `tools` to the source's tools and
`build` to the build, and a copy of the study descriptions of docs/ (so that a command written for the repository's
root runs as it stands there, and a study's runs land in the scratch folder).

    run_examples.py SOURCE BUILD [PAGE.md ...]   (default: README.md and docs/*.md)
"""

import glob
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile
import unicodedata

EXAMPLE = re.compile(r"^<!-- example(?::(?P<how>.*))? -->$")
OUTPUT = "<!-- output -->"
LINK = re.compile(r"\]\(([^)\s]+)\)")


class Example:
    def __init__(self, page, line, how, code, expected):
        self.page, self.line, self.how, self.code, self.expected = page, line, how, code, expected

    def where(self):
        return "%s:%d" % (self.page, self.line)

    def command(self):
        """The block as it runs: its short version where the page marks one."""
        code = self.code
        for key, value in re.findall(r'(short|replace)="([^"]*)"', self.how or ""):
            if key == "short":
                words = shlex.split(value)
                for option, figure in zip(words[::2], words[1::2]):
                    code, n = re.subn(r"(%s)[ =]\S+" % re.escape(option),
                                      lambda m: m.group(1) + " " + figure, code)
                    if n == 0:
                        raise ValueError("%s: short names %s, which the example does not have"
                                         % (self.where(), option))
            else:
                for pair in value.split(" ; "):
                    old, new = pair.split(" => ")
                    if old not in code:
                        raise ValueError("%s: replace names %r, which the example does not have"
                                         % (self.where(), old))
                    code = code.replace(old, new)
        if self.how and not re.fullmatch(r'(\s*(short|replace)="[^"]*")*\s*', self.how):
            raise ValueError("%s: cannot read the mark %r" % (self.where(), self.how))
        return code


def fenced(lines, at, language):
    """The body of the fenced block of that language opening at lines[at], and the line after
    it; or None when no such block opens there."""
    if at >= len(lines) or lines[at].strip() != "```" + language:
        return None, at
    end = at + 1
    while end < len(lines) and lines[end].strip() != "```":
        end += 1
    if end == len(lines):
        raise ValueError("a ``` block that never closes at line %d" % (at + 1))
    return "\n".join(lines[at + 1:end]) + "\n", end + 1


def examples_of(path, name):
    lines = open(path, encoding="utf-8").read().split("\n")
    found = []
    at = 0
    while at < len(lines):
        mark = EXAMPLE.match(lines[at].strip())
        if not mark:
            at += 1
            continue
        code, after = fenced(lines, at + 1, "sh")
        if code is None:
            raise ValueError("%s:%d: an example mark with no ```sh block under it" % (name, at + 1))
        expected = None
        if after < len(lines) and lines[after].strip() == OUTPUT:
            expected, after = fenced(lines, after + 1, "text")
            if expected is None:
                raise ValueError("%s:%d: an output mark with no ```text block under it"
                                 % (name, after + 1))
        found.append(Example(name, at + 1, mark.group("how"), code, expected))
        at = after
    return found


def matches(expected, printed):
    """Whether the printed lines are the expected ones, `...` standing for any lines."""
    want = expected.rstrip("\n").split("\n")
    got = printed.rstrip("\n").split("\n") if printed.strip("\n") else []

    def match(i, j):
        if i == len(want):
            return j == len(got)
        if want[i] == "...":
            return any(match(i + 1, k) for k in range(j, len(got) + 1))
        return j < len(got) and got[j] == want[i] and match(i + 1, j + 1)

    return match(0, 0)


def slug(heading):
    """The anchor MkDocs gives a heading (Python-Markdown's toc: markup dropped, ASCII,
    lower case, words joined by -)."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = unicodedata.normalize("NFKD", text).encode("ascii", "ignore").decode("ascii")
    text = re.sub(r"[^\w\s-]", "", text).strip().lower()
    return re.sub(r"[-\s]+", "-", text)


def anchors(path):
    """The anchors of a page's headings, outside its fenced blocks."""
    found, fence = set(), False
    for line in open(path, encoding="utf-8"):
        if line.startswith("```"):
            fence = not fence
        elif not fence and re.match(r"#{1,6} ", line):
            found.add(slug(line.lstrip("#").strip()))
    return found


def broken_links(path, name):
    """Links of the page to files that are not there, or to headings a page does not have."""
    broken = []
    text = open(path, encoding="utf-8").read()
    for target in LINK.findall(text):
        if re.match(r"[a-z]+:", target):
            continue
        file, _, anchor = target.partition("#")
        linked = os.path.normpath(os.path.join(os.path.dirname(path), file)) if file else path
        if not os.path.exists(linked):
            broken.append("%s: a link to %s, which is not there" % (name, target))
        elif anchor and linked.endswith(".md") and anchor not in anchors(linked):
            broken.append("%s: a link to %s, a heading %s does not have" % (name, target, file or name))
    return broken


def run_page(examples, source, build):
    folder = tempfile.mkdtemp(prefix="pondmice-examples-")
    failures = []
    try:
        os.symlink(os.path.join(source, "tools"), os.path.join(folder, "tools"))
        os.symlink(build, os.path.join(folder, "build"))
        os.mkdir(os.path.join(folder, "docs"))
        for study in glob.glob(os.path.join(source, "docs", "*.toml")):
            shutil.copy(study, os.path.join(folder, "docs"))
        lab = os.path.join(build, "src", "lab")
        env = dict(os.environ,
                   PATH=":".join([lab, os.path.join(build, "src", "app"),
                                  os.path.join(source, "tools"), "/usr/bin", "/bin"]),
                   PONDMICE_LAB=os.path.join(lab, "pondmice-lab"),
                   PYTHONPATH=os.path.join(build, "python"), HOME=folder,
                   PYTHONDONTWRITEBYTECODE="1", LC_ALL="C.UTF-8", MPLBACKEND="Agg")
        env.pop("DISPLAY", None)
        for example in examples:
            try:
                command = example.command()
            except ValueError as e:
                failures.append(str(e))
                continue
            done = subprocess.run(["bash", "-e", "-o", "pipefail", "-c", command], cwd=folder,
                                  env=env, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                  stderr=subprocess.STDOUT, text=True, timeout=600)
            if done.returncode != 0:
                failures.append("%s: status %d from\n%s\nwhich printed:\n%s" % (
                    example.where(), done.returncode, command, done.stdout))
            elif example.expected is not None and not matches(example.expected, done.stdout):
                failures.append("%s: printed\n%s\nwhere the page shows\n%s" % (
                    example.where(), done.stdout, example.expected))
            else:
                print("ran %s" % example.where(), flush=True)
    finally:
        shutil.rmtree(folder)
    return failures


def main():
    source, build = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    pages = sys.argv[3:] or (["README.md"] + sorted(
        os.path.relpath(p, source) for p in glob.glob(os.path.join(source, "docs", "*.md"))))
    failures = []
    count = 0
    for name in pages:
        path = os.path.join(source, name)
        failures.extend(broken_links(path, name))
        try:
            examples = examples_of(path, name)
        except ValueError as e:
            failures.append(str(e))
            continue
        count += len(examples)
        failures.extend(run_page(examples, source, build))
    for failure in failures:
        print("FAILED " + failure, flush=True)
    if count == 0:
        failures.append("no examples")
        print("FAILED: no examples found")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
