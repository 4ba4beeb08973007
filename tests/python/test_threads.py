"""Worlds in threads of their own run as they would one after the other, and one world is
run by one thread at a time. (bench/python_bench.py times the threads.)"""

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


if __name__ == "__main__":
    pmtest.main()
