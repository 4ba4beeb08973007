"""The guide builds as a site with MkDocs in strict mode, with its search index and every
page of docs/ in its navigation; and strict mode is on: the same pages with one link to a
page that is not there fail the build.

    test_site.py MKDOCS SOURCE
"""

import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

MKDOCS, SOURCE = sys.argv[1], os.path.abspath(sys.argv[2])


def build(config, site):
    return subprocess.run([MKDOCS, "build", "--strict", "--config-file", config,
                           "--site-dir", site], capture_output=True, text=True, timeout=300)


class Site(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="pondmice-site-")

    def tearDown(self):
        shutil.rmtree(self.folder)

    def test_the_guide_builds_with_search_and_every_page(self):
        site = os.path.join(self.folder, "site")
        done = build(os.path.join(SOURCE, "mkdocs.yml"), site)
        self.assertEqual(done.returncode, 0, done.stderr)
        self.assertTrue(os.path.isfile(os.path.join(site, "search", "search_index.json")))
        nav = open(os.path.join(SOURCE, "mkdocs.yml")).read()
        listed = set(re.findall(r"^\s*- .*: (\S+\.md)$", nav, re.M))
        pages = {p for p in os.listdir(os.path.join(SOURCE, "docs")) if p.endswith(".md")}
        self.assertEqual(pages - listed, set(), "pages of docs/ missing from mkdocs.yml's nav")
        for page in pages:
            self.assertTrue(os.path.isfile(os.path.join(site, page[:-3] + ".html")), page)

    def test_a_broken_link_fails_the_build(self):
        copy = os.path.join(self.folder, "copy")
        shutil.copytree(os.path.join(SOURCE, "docs"), os.path.join(copy, "docs"))
        shutil.copy(os.path.join(SOURCE, "mkdocs.yml"), copy)
        with open(os.path.join(copy, "docs", "index.md"), "a") as page:
            page.write("\n[a page that is not there](not-there.md)\n")
        done = build(os.path.join(copy, "mkdocs.yml"), os.path.join(self.folder, "site"))
        self.assertNotEqual(done.returncode, 0)
        self.assertIn("not-there.md", done.stderr)


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
