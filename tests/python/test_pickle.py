"""A world pickled and unpickled in another process goes on as the one never pickled: the
same hashes day by day, the same rows and, at the end, the same snapshot."""

import multiprocessing
import pickle

import pandas.testing as pdt

import pmtest
import pondmice

PARAMETERS = {"width": 50, "height": 40, "mutations": 3}


def go_on(world, days):
    """In the other process: the hash after each day, then rows, then the snapshot."""
    hashes = []
    for _ in range(days):
        world.step()
        hashes.append(world.hash())
    return hashes, world.rows(300, 30), world.snapshot()


def unpickle_and_go_on(shipped, days):
    return go_on(pickle.loads(shipped), days)


class Pickling(pmtest.FolderTest):
    def test_unpickled_elsewhere_goes_on_bit_for_bit(self):
        world = pondmice.World(seed=11, **PARAMETERS)
        world.rows(400, 30)
        world.run(7)
        shipped = pickle.dumps(world)
        context = multiprocessing.get_context("spawn")
        with context.Pool(1) as pool:
            hashes, rows, snapshot = pool.apply(unpickle_and_go_on, (shipped, 500))
        here_hashes, here_rows, here_snapshot = go_on(world, 500)
        self.assertEqual(hashes, here_hashes)
        pdt.assert_frame_equal(rows, here_rows, check_exact=True)
        self.assertEqual(snapshot, here_snapshot)

    def test_pickle_is_the_snapshot(self):
        world = pondmice.World(seed=12, **PARAMETERS)
        world.run(250)
        copy = pickle.loads(pickle.dumps(world))
        self.assertEqual(copy.snapshot(), world.snapshot())
        self.assertEqual((copy.day, copy.seed, copy.parameters, copy.days_done),
                         (world.day, world.seed, world.parameters, world.days_done))
        world.save(self.path("w.pmw"))
        loaded = pondmice.World.load(self.path("w.pmw"))
        self.assertEqual(loaded.snapshot(), world.snapshot())
        # pondmice-lab goes on from the Python world's file as the world goes on.
        pmtest.lab("run", "--load", self.path("w.pmw"), "--days", 120, "--save",
                   self.path("on.pmw"))
        world.run(120)
        self.assertEqual(pondmice.World.load(self.path("on.pmw")).hash(), world.hash())


if __name__ == "__main__":
    pmtest.main()
