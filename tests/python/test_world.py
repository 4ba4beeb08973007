"""A World in Python and pondmice-lab run on the same seed and parameters agree: the hash,
every CSV value, the tree, the phylogeny, the line of descent and the trace."""

import os
import subprocess
import sys

import pandas as pd
import pandas.testing as pdt

import pmtest
import pondmice

SMALL = {"width": 60, "height": 40, "food_growth_stride": 3, "mutations": 2,
         "min_population": 20, "think_steps": 20}


def recorded(name):
    """The world's recorded hashes, day by day (tests/world/data)."""
    hashes = {}
    with open(os.path.join(pmtest.SOURCE, "tests/world/data", name + ".txt")) as f:
        for line in f:
            if line.startswith("#") or not line.strip():
                continue
            day, value = line.split()
            hashes[int(day)] = int(value, 16)
    return hashes


class AgreesWithRun(pmtest.FolderTest):
    def test_rows_hash_and_trees_equal_runs(self):
        cases = [
            # seed, parameters, days, every
            (1, {}, 5000, 50),
            (7, {}, 2500, 1),
            (123, {}, 4000, 100),
            (1, SMALL, 3000, 25),
            (7, SMALL, 2000, 7),
            (123, {"genome_length": 16, "food_energy": 6}, 3000, 40),
        ]
        for seed, parameters, days, every in cases:
            with self.subTest(seed=seed, parameters=parameters):
                out = {k: self.path(f"{k}-{seed}") for k in
                       ("csv", "pmw", "nwk", "phylogeny", "lod")}
                pmtest.lab("run", "--seed", seed, "--days", days, "--every", every,
                           "--csv", out["csv"], "--save", out["pmw"], "--tree", out["nwk"],
                           "--phylogeny", out["phylogeny"], "--lod", out["lod"], "--lod-tree",
                           *pmtest.options(parameters))
                world = pondmice.World(seed=seed, **parameters)
                rows = world.rows(days, every)
                # Every value as the lab's CSV has it, exactly, column by column.
                expected = pd.read_csv(out["csv"], dtype={"top_genome_hash": str})
                self.assertEqual(list(rows.columns), pondmice.csv_columns())
                pdt.assert_frame_equal(rows, expected, check_exact=True)
                ran = pondmice.World.load(out["pmw"])
                self.assertEqual(world.hash(), ran.hash())
                self.assertEqual(world.day, days + 1)
                with open(out["nwk"]) as f:
                    self.assertEqual(world.newick(), f.read())
                pdt.assert_frame_equal(world.phylogeny(),
                                       pd.read_csv(out["phylogeny"],
                                                   dtype={"ancestor_list": str}),
                                       check_exact=True)
                pdt.assert_frame_equal(world.lod(),
                                       pd.read_csv(out["lod"], dtype={"genome": str,
                                                                      "substitutions": str}),
                                       check_exact=True)
                # The world loaded from run's snapshot goes on as this one does.
                world.run(50)
                ran.run(50)
                self.assertEqual(world.hash(), ran.hash())

    def test_hash_is_the_recorded_worlds(self):
        for name, seed, parameters in [("default-seed1", 1, {}), ("default-seed2", 2, {}),
                                       ("default-seed3", 3, {}),
                                       ("short-genome-seed1", 1, {"genome_length": 16})]:
            with self.subTest(name=name):
                hashes = recorded(name)
                world = pondmice.World(seed=seed, **parameters)
                for day in range(1, 301):
                    world.step()
                    self.assertEqual(world.hash(), hashes[day], f"{name}, day {day}")

    def test_a_genome_added_is_runs_add_genome(self):
        walker = bytes.fromhex("21030f0e2c")
        hexed = self.path("walker.hex")
        with open(hexed, "w") as f:
            f.write(pondmice.genome_hex(walker))
        for day in (1, 40):
            with self.subTest(day=day):
                option = (["--add-genome", hexed] if day == 1
                          else ["--add-genome-at-day", day, hexed])
                pmtest.lab("run", "--seed", 3, "--days", 200, "--every", 10, "--csv",
                           self.path("run.csv"), "--save", self.path("run.pmw"),
                           *pmtest.options(SMALL), *option)
                world = pondmice.World(seed=3, **SMALL)
                first = world.rows(day - 1, 10)
                world.add_genome(walker)
                rest = world.rows(200 - (day - 1), 10)
                rows = rest if first.empty else pd.concat([first, rest], ignore_index=True)
                pdt.assert_frame_equal(rows, pd.read_csv(self.path("run.csv"),
                                                         dtype={"top_genome_hash": str}),
                                       check_exact=True)
                self.assertEqual(world.hash(), pondmice.World.load(self.path("run.pmw")).hash())

    def test_row_is_the_next_rows_and_changes_nothing(self):
        world = pondmice.World(seed=5, **SMALL)
        world.rows(100, 10)
        looked = pondmice.World(seed=5, **SMALL)
        looked.rows(100, 10)
        looked.run(9)
        world.run(9)
        peek = looked.row()
        self.assertEqual(set(peek), set(pondmice.csv_columns()))
        for _ in range(3):
            looked.row()
        a, b = looked.rows(1, 10), world.rows(1, 10)
        pdt.assert_frame_equal(a, b, check_exact=True)
        # The peek nine days later and a day short is not that row, but its day is the day
        # it was taken on.
        self.assertEqual(peek["day"], 110)
        self.assertEqual(a["day"].iloc[0], 111)
        self.assertEqual(looked.snapshot(), world.snapshot())

    def test_pandas_is_imported_only_for_a_table(self):
        script = ("import sys, pondmice\n"
                  "w = pondmice.World(seed=1, width=30, height=20)\n"
                  "w.run(20); w.row(); w.critters(); w.food; w.newick(); w.snapshot()\n"
                  "print('pandas' in sys.modules)\n"
                  "w.rows(10, 5)\n"
                  "print('pandas' in sys.modules)\n")
        done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True,
                              check=True)
        self.assertEqual(done.stdout.split(), ["False", "True"])

    def test_trace_is_labs_trace(self):
        world = pondmice.World(seed=2, **SMALL)
        world.run(150)
        world.save(self.path("w.pmw"))
        before = world.hash()
        for serial in world.critters()["serial"][:5]:
            serial = int(serial)
            done = pmtest.lab("trace", "--load", self.path("w.pmw"), "--critter", f"c{serial}",
                              "--turns", 3)
            self.assertEqual(world.trace(serial, turns=3), done.stdout, f"c{serial}")
        self.assertEqual(world.hash(), before, "the trace is taken on a copy")

    def test_critters_genomes_and_listings(self):
        world = pondmice.World(seed=4, **SMALL)
        world.run(200)
        critters = world.critters()
        self.assertEqual(len(critters), world.population)
        self.assertEqual(list(critters.dtype.names),
                         ["serial", "x", "y", "heading", "energy", "depth", "born",
                          "genome_hash"])
        world.save(self.path("w.pmw"))
        for c in critters[:10]:
            genome = world.genome(int(c["serial"]))
            self.assertEqual(pondmice.asm(pondmice.disasm(genome)), genome)
            with open(self.path("g.hex"), "w") as f:
                f.write(pondmice.genome_hex(genome))
            with open(self.path("g.hex")) as f:
                listing = subprocess.run([pmtest.LAB, "disasm"], stdin=f,
                                                capture_output=True, text=True).stdout
            self.assertEqual(pondmice.disasm(genome), listing)
            self.assertEqual(pondmice.disasm(pondmice.genome_hex(genome)), listing)
        # Energies as the row sums them up.
        row = world.row()
        self.assertEqual(round(float(critters["energy"].mean()), 3), row["mean_energy"])
        self.assertEqual(int(critters["energy"].max()), row["max_energy"])
        # The most common genome's hash is the row's.
        top = pd.Series(critters["genome_hash"]).value_counts()
        row = world.row()
        self.assertEqual(int(top.iloc[0]), row["top_genome_count"])
        self.assertIn(row["top_genome_hash"],
                      {f"{h:016x}" for h, n in top.items() if n == top.iloc[0]})
        # The living are the phylogeny's living members.
        phylogeny = world.phylogeny()
        self.assertEqual(set(phylogeny[phylogeny["alive"]]["serial"]),
                         set(int(s) for s in critters["serial"]))

    def test_assay_is_labs(self):
        world = pondmice.World(seed=6, **SMALL)
        world.run(300)
        serial = int(world.critters()["serial"][0])
        with open(self.path("g.hex"), "w") as f:
            f.write(pondmice.genome_hex(world.genome(serial)))
        for fitness in ("competition", "growth"):
            with self.subTest(fitness=fitness):
                pmtest.lab("assay", self.path("g.hex"), "--arenas", 12, "--days", 150,
                           "--seed", 9, "--fitness", fitness, "--threads", 2,
                           "--arenas-csv", self.path("arenas.csv"), *pmtest.options(SMALL))
                expected = pd.read_csv(self.path("arenas.csv"))
                expected = expected.drop(columns=["kind", "offset", "new"])
                expected["alive"] = expected["alive"] == "yes"
                if fitness != "competition":
                    expected = expected.drop(columns=["reference_size"])
                got = world.assay(serial, arenas=12, days=150, seed=9, fitness=fitness,
                                  threads=2)
                pdt.assert_frame_equal(got, expected, check_dtype=False)

if __name__ == "__main__":
    pmtest.main()
