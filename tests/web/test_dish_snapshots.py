"""The dish's snapshots in headless Chromium: one downloaded from the page goes on in
pondmice-lab exactly as the unbroken run, one made by the lab opens in the page at its day,
and a damaged one is refused with the lab's own words."""

import json
import os
import struct
import unittest

from test_dish import DishTest, lab


def rows(csv_bytes):
    return csv_bytes.decode().splitlines()[1:]


class DishSnapshotTest(DishTest):

    def open_file(self, path):
        self.browser.driver.find_element("id", "open-snapshot").send_keys(path)

    def test_a_downloaded_snapshot_goes_on_in_the_lab_as_the_unbroken_run(self):
        # (seed, every, stop day): D - 1 days are behind the snapshot
        for seed, every, stopday in ((21, 50, 401), (8, 100, 1001)):
            with self.subTest(seed=seed):
                self.open("?seed=%d&every=%d&stopday=%d" % (seed, every, stopday))
                self.wait_day(lambda day: day == stopday, "the stop day")
                saved = self.download("download-snapshot")
                self.assertEqual(os.path.basename(saved),
                                 "pondmice-seed%d-day%d.pmw" % (seed, stopday))
                unbroken = self.lab_csv("--seed", str(seed), "--days", str(stopday - 1 + 600),
                                        "--every", str(every))
                after = self.lab_csv("--load", saved, "--days", "600", "--every", str(every))
                behind = (stopday - 1) // every
                self.assertEqual(rows(after), rows(unbroken)[behind:])
                self.assertEqual(len(rows(after)), 600 // every)

    def test_a_lab_snapshot_opens_at_its_day_and_goes_on(self):
        path = os.path.join(self.work, "evolved.pmw")
        manifest = os.path.join(self.work, "evolved.json")
        status, _, err = lab("run", "--seed", "42", "--days", "1500", "--mutations", "2",
                             "--save", path, "--manifest", manifest)
        self.assertEqual(status, 0, err)
        with open(manifest) as f:
            final = json.load(f)["final"]["population"]
        self.open("?seed=3&paused=1")
        self.open_file(path)
        self.browser.wait(lambda: self.js("return window.dishOpened") == "evolved.pmw",
                          what="the snapshot to open")
        s = self.status()
        self.assertEqual((s["day"], s["population"], s["paused"]), (1501, final, True))
        self.assertEqual(self.js("return document.getElementById('seed').textContent"),
                         "42 (from evolved.pmw)")
        # A link would give the plate of day 1, not this world: the file is what to share.
        self.assertTrue(self.js("return document.getElementById('link').hidden"))
        # Two days on the page, then saved: it goes on as the lab goes on from the file.
        self.click("step")
        self.click("step")
        self.assertEqual(self.status()["day"], 1503)
        again = self.download("download-snapshot")
        from_page = rows(self.lab_csv("--load", again, "--days", "100", "--every", "1"))
        from_file = rows(self.lab_csv("--load", path, "--days", "102", "--every", "1"))
        self.assertEqual(from_page[0].split(",")[0], "1504")
        # The first row of each counts from a different previous row; the rest are one.
        self.assertEqual(from_page[1:], from_file[3:])

    def test_a_world_too_large_for_the_page_is_refused_before_it_is_made(self):
        # A world too large for the page, or a large snapshot, grew the program's memory to
        # its most and the page stayed on "starting".
        fits = (r", more than the page can hold \(\d+\.\d [MG]iB free of its "
                r"2\.0 GiB\)$")
        self.open("?seed=3&width=16384&height=1024&min-population=16000000", ready=False)
        self.browser.wait(lambda: self.js("return window.dishErrors.length > 0"),
                          what="the refusal")
        [message] = self.js("return window.dishErrors")
        self.assertRegex(message, r"^these parameters ask for a world of \d+\.\d GiB at its "
                                  r"start \(its field and first population\)" + fits)
        self.assertEqual(self.js("return document.getElementById('status').textContent"),
                         "not started: " + message)
        self.assertFalse(self.js("return window.dishReady"))

        # A snapshot whose header says its content unpacks to 3 GB, more than the page's
        # memory: refused from its header, before the page reads the file in.
        config = [16384, 1024, 240000, 50, 4, 50, 256, 64, 255, 32, 4, 96, 32, 4]
        content = 3000000000
        stored = content // 256 + 64
        header = (b"\x89PMW\r\n\x1a\n" + struct.pack("<III", 2, 1, len(config)) +
                  struct.pack("<14i", *config) + struct.pack("<QQQI", content, 0, stored, 0))
        frame = b"\x28\xb5\x2f\xfd\xe0" + struct.pack("<Q", content)
        path = os.path.join(self.work, "huge.pmw")
        with open(path, "wb") as f:
            f.write(header + frame + bytes(stored - len(frame)))
        self.open("?seed=3&paused=1")
        memory = self.js("return Module.HEAPU8.length")
        self.open_file(path)
        self.browser.wait(lambda: not self.js("return document.getElementById('errors').hidden"),
                          what="the refusal")
        self.assertRegex(self.js("return document.getElementById('errors').textContent"),
                         r"^huge\.pmw: opening this world takes \d+\.\d GiB" + fits[:-1] + "\n$")
        self.assertEqual(self.js("return Module.HEAPU8.length"), memory)
        # The world shown goes on.
        self.click("step")
        self.assertEqual(self.status()["day"], 2)

    def lab_snapshot(self):
        """The bytes of a snapshot the lab saved: seed 5 after 200 days."""
        path = os.path.join(self.work, "good.pmw")
        status, _, err = lab("run", "--seed", "5", "--days", "200", "--save", path)
        self.assertEqual(status, 0, err)
        with open(path, "rb") as f:
            return f.read()

    def test_damaged_compressed_content_is_refused_and_the_world_stays(self):
        # Which check catches a flipped byte inside a zstd frame depends on the decoder's
        # build: the desktop's library may unpack it and the checksum then fails, while the
        # page's may find the frame itself damaged. Either way the file is refused.
        good = self.lab_snapshot()
        bad = os.path.join(self.work, "inside.pmw")
        with open(bad, "wb") as f:
            f.write(good[:200] + bytes([good[200] ^ 0x40]) + good[201:])
        self.assertEqual(lab("run", "--load", bad, "--days", "1")[0], 2)
        self.open("?seed=3&paused=1")
        self.open_file(bad)
        self.browser.wait(lambda: not self.js("return document.getElementById('errors').hidden"),
                          what="the refusal")
        self.assertRegex(self.js("return document.getElementById('errors').textContent"),
                         r"^inside\.pmw: byte 10[04]: the (compressed content is damaged|"
                         r"checksum does not match)")
        self.assertEqual(self.status()["day"], 1)

    def test_a_damaged_snapshot_is_refused_with_the_labs_words(self):
        good = self.lab_snapshot()
        # (name, the damaged bytes)
        cases = [
            ("cut.pmw", good[:len(good) // 2]),
            # A parameter changed: the header's checks, the same on every build.
            ("flipped.pmw", good[:21] + bytes([good[21] ^ 0x40]) + good[22:]),
            ("text.pmw", b"not a snapshot at all\n"),
        ]
        for name, data in cases:
            with self.subTest(name):
                bad = os.path.join(self.work, name)
                with open(bad, "wb") as f:
                    f.write(data)
                status, _, err = lab("run", "--load", bad, "--days", "1")
                self.assertEqual(status, 2, err)
                words = err.strip().split(bad + ": ", 1)[1]
                self.open("?seed=3&paused=1")
                day = self.status()["day"]
                self.open_file(bad)
                self.browser.wait(lambda: not self.js(
                    "return document.getElementById('errors').hidden"), what="the refusal")
                self.assertEqual(self.js("return document.getElementById('errors').textContent"),
                                 "%s: %s\n" % (name, words))
                self.assertEqual(self.status()["day"], day)


if __name__ == "__main__":
    unittest.main()
