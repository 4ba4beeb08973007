"""Bad parameters, genomes and snapshots are Python exceptions with the lab's words, and the
interpreter lives on."""

import os

import pmtest
import pondmice

SMALL = {"width": 30, "height": 20}


class Refusals(pmtest.FolderTest):
    def test_parameters_are_refused_as_run_refuses_them(self):
        cases = [
            {"width": 0},
            {"width": 100000},
            {"height": -3},
            {"mutations": 70000},
            {"min_population": 7500},
            {"width": 10, "height": 10, "min_population": 100},
            {"reproduce_energy": 1},
            {"food_growth_stride": 0},
            {"genome_length": 2 ** 40},
            {"initial_energy": 3.5},
            {"group_distance": -1},
            {"persistence": 3000000000},
        ]
        for parameters in cases:
            with self.subTest(parameters=parameters):
                done = pmtest.lab("run", "--seed", 1, "--days", 1,
                                  *pmtest.options(parameters), check=False)
                self.assertEqual(done.returncode, 2)
                prefix = "pondmice-lab run: "
                self.assertTrue(done.stderr.startswith(prefix), done.stderr)
                with self.assertRaises(ValueError) as refused:
                    pondmice.World(seed=1, **parameters)
                self.assertEqual(str(refused.exception), done.stderr[len(prefix):].strip())

    def test_other_arguments_are_type_errors(self):
        with self.assertRaisesRegex(TypeError, "World\\(\\) has no parameter wdith; the "
                                               "world's parameters are width, height"):
            pondmice.World(seed=1, wdith=10)
        with self.assertRaises(TypeError):
            pondmice.World(seed=1, width=True)
        with self.assertRaises(TypeError):
            pondmice.World(seed=-1)
        with self.assertRaises(TypeError):
            pondmice.World(seed=2 ** 32)

    def test_bad_genomes(self):
        world = pondmice.World(seed=1, genome_length=8, **SMALL)
        cases = [
            (b"", ValueError, "a genome has one byte or more"),
            (bytes(9), ValueError, "a genome of 9 bytes is longer than the world's "
                                   "genome length 8"),
            ("0f zz", ValueError, "not a genome in hex: "),
            (42.0, TypeError, "a genome is bytes, or text in hex as asm writes it"),
        ]
        for genome, error, message in cases:
            with self.subTest(genome=genome):
                with self.assertRaises(error) as refused:
                    world.add_genome(genome)
                self.assertTrue(str(refused.exception).startswith(message),
                                str(refused.exception))
        self.assertEqual(world.population, 0, "nothing joined")
        with self.assertRaises(ValueError):
            pondmice.disasm("xyz")
        with self.assertRaisesRegex(ValueError, "^line 2: "):
            pondmice.asm("eat\nfly away\n")
        with self.assertRaises(KeyError):
            world.genome(12345)
        with self.assertRaises(KeyError):
            world.trace(12345)
        world.run(5)
        with self.assertRaises(KeyError):
            world.lod(12345)
        with self.assertRaisesRegex(ValueError, "fitness fast is not one of"):
            world.assay(bytes.fromhex("21030f0e2c"), fitness="fast")

    def test_damaged_snapshots(self):
        world = pondmice.World(seed=3, **SMALL)
        world.run(100)
        world.save(self.path("w.pmw"))
        good = world.snapshot()
        with open(self.path("w.pmw"), "rb") as f:
            self.assertEqual(f.read(), good)
        flipped = bytearray(good)
        flipped[len(good) // 2] ^= 0x10
        cases = [
            ("a byte changed", bytes(flipped)),
            ("cut short", good[: len(good) - 7]),
            ("the header alone", good[:104]),
            ("nothing", b""),
            ("not a snapshot", b"pondmice? no" * 20),
        ]
        for name, data in cases:
            with self.subTest(name=name):
                with open(self.path("bad.pmw"), "wb") as f:
                    f.write(data)
                done = pmtest.lab("run", "--load", self.path("bad.pmw"), "--days", 1,
                                  check=False)
                with self.assertRaises(ValueError) as refused:
                    pondmice.World.load(self.path("bad.pmw"))
                self.assertEqual("pondmice-lab run: " + str(refused.exception) + "\n",
                                 done.stderr)
                with self.assertRaisesRegex(ValueError, "^byte \\d+"):
                    pondmice.World.from_snapshot(data)
        with self.assertRaises(FileNotFoundError):
            pondmice.World.load(self.path("none.pmw"))
        with self.assertRaises(OSError):
            world.save(os.path.join(self.path("no-folder"), "w.pmw"))
        # The world refused nothing of its own meanwhile.
        self.assertEqual(world.snapshot(), good)


if __name__ == "__main__":
    pmtest.main()
