"""Worlds in threads of their own run as they would one after the other, one world is run by
one thread at a time, and a world on several threads (threads=) runs as on one.
(bench/python_bench.py times the threads.)"""

import threading

import pmtest
import pondmice

PARAMETERS = {"width": 80, "height": 60, "min_population": 60}


def days_of(world, days):
    hashes = []
    for _ in range(days // 500):
        world.run(500)
        hashes.append(world.hash())
    return hashes


class Threads(pmtest.FolderTest):
    def test_worlds_in_threads_are_the_worlds_alone(self):
        seeds = [21, 22, 23, 24]
        alone = {seed: days_of(pondmice.World(seed=seed, **PARAMETERS), 20000)
                 for seed in seeds}
        together = {}
        errors = []

        def work(seed):
            try:
                together[seed] = days_of(pondmice.World(seed=seed, **PARAMETERS), 20000)
            except Exception as e:  # reported below, in the test's thread
                errors.append(e)

        threads = [threading.Thread(target=work, args=(seed,)) for seed in seeds]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        self.assertEqual(errors, [])
        self.assertEqual(together, alone)

    def test_one_world_is_run_by_one_thread_at_a_time(self):
        world = pondmice.World(seed=25, **PARAMETERS)
        started = threading.Event()
        stop = threading.Event()
        refusals = []

        def watch():
            # Tries the world over and over while the test's thread runs it.
            started.set()
            while not stop.is_set():
                try:
                    world.hash()
                except RuntimeError as e:
                    refusals.append(str(e))

        watcher = threading.Thread(target=watch)
        watcher.start()
        started.wait()
        # The watcher gets its turns while the days run without the GIL.
        for _ in range(500):
            if refusals:
                break
            world.run(2000)
        stop.set()
        watcher.join()
        self.assertEqual(set(refusals), {"the world is running in another thread"})
        # The world ran as one never watched.
        other = pondmice.World(seed=25, **PARAMETERS)
        other.run(world.days_done)
        self.assertEqual(other.hash(), world.hash())

    def test_a_world_on_several_threads_is_the_world_on_one(self):
        big = {"width": 240, "height": 180, "min_population": 500}
        worlds = {n: pondmice.World(seed=26, threads=n, **big) for n in (1, 4, "auto")}
        self.assertEqual({n: w.threads for n, w in worlds.items()}, {1: 1, 4: 4, "auto": 1})
        seen = {}
        for n, w in worlds.items():
            rows = w.rows(300, every=20)
            seen[n] = (rows.to_csv(), w.hash(), w.snapshot())
        self.assertEqual(seen[4], seen[1])
        self.assertEqual(seen["auto"], seen[1])
        # Set on a world loaded from a snapshot, and refused as run's --threads refuses it.
        again = pondmice.World.from_snapshot(seen[1][2])
        again.threads = 3
        self.assertEqual(again.threads, 3)
        again.run(100)
        worlds[1].run(100)
        self.assertEqual(again.hash(), worlds[1].hash())
        for bad, text in [(0, "0"), (65, "65"), ("some", "some")]:
            with self.assertRaises(ValueError) as caught:
                again.threads = bad
            self.assertEqual(str(caught.exception),
                             "threads %s: give a whole number from 1 to 64, or auto" % text)
        with self.assertRaises(ValueError):
            pondmice.World(seed=1, threads=-1)


if __name__ == "__main__":
    pmtest.main()
