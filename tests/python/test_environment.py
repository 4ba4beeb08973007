"""World(environment=...) is run's --environment: the same rows, the same snapshot, and the
file's faults in the lab's words."""

import pandas as pd
import pandas.testing as pdt

import pmtest
import pondmice

SMALL = {"width": 40, "height": 30, "initial_food": 30000, "min_population": 40}

ISLANDS = """
[[barriers.region]]
x = 19
y = 0
width = 2
height = 30

[[season]]
name = "wet"
parameter = "food-growth-stride"
low = 20
high = 90
period = 40

[[event]]
name = "plague"
day = 30
kind = "cull"
fraction = 0.5
"""


class Environment(pmtest.FolderTest):
    def write(self, name, text):
        with open(self.path(name), "w") as f:
            f.write(text)
        return self.path(name)

    def test_the_keyword_gives_runs_rows(self):
        env = self.write("islands.toml", ISLANDS)
        world = pondmice.World(5, environment=env, **SMALL)
        rows = world.rows(60, every=10)
        pmtest.lab("run", "--seed", 5, "--days", 60, "--every", 10, "--environment", env,
                   "--csv", self.path("run.csv"), *pmtest.options(SMALL))
        pdt.assert_frame_equal(rows, pd.read_csv(self.path("run.csv"),
                                                 dtype={"top_genome_hash": str}),
                               check_exact=True)
        self.assertEqual(list(rows["environment"]),
                         ["wet:low", "wet:low", "wet:high plague", "wet:high plague",
                          "wet:low plague", "wet:low plague"])
        # The barrier holds no food and no critter.
        food = world.food
        self.assertEqual(int(food[:, 19:21].sum()), 0)
        self.assertFalse(any(19 <= x <= 20 for x in world.critters()["x"]))
        # The environment goes with the world through its snapshot.
        again = pondmice.World.from_snapshot(world.snapshot())
        self.assertEqual(again.row()["environment"], "wet:low plague")

    def test_a_damaged_file_is_a_value_error_with_its_line(self):
        env = self.write("bad.toml", "[[event]]\nday = 3\nkind = \"flood\"\n")
        with self.assertRaises(ValueError) as caught:
            pondmice.World(1, environment=env, **SMALL)
        self.assertEqual(str(caught.exception),
                         env + ":3: kind \"flood\" is none of cull, food, close, open and genome")
        with self.assertRaises(TypeError):
            pondmice.World(1, environment=3, **SMALL)


if __name__ == "__main__":
    pmtest.main()
