"""The field as numpy sees it: views of the world's own memory, read-only, that change as the
world runs and keep it alive."""

import gc
import weakref

import numpy as np

import pmtest
import pondmice

PARAMETERS = {"width": 70, "height": 30, "min_population": 40}


class Views(pmtest.FolderTest):
    def test_food_is_the_worlds_memory(self):
        world = pondmice.World(seed=31, **PARAMETERS)
        world.run(50)
        food = world.food
        self.assertEqual(food.shape, (30, 70))
        self.assertEqual(food.dtype, np.uint8)
        self.assertFalse(food.flags.owndata)
        self.assertTrue(np.shares_memory(food, world.food), "two views, one field")
        self.assertEqual(int(food.sum()), world.row()["food"])
        before = food.copy()
        world.run(50)
        self.assertFalse(np.array_equal(before, food), "the view changed with the world")
        self.assertEqual(int(food.sum()), world.row()["food"])
        with self.assertRaises(ValueError):
            food[0, 0] = 9
        with self.assertRaises(ValueError):
            food.flags.writeable = True

    def test_a_view_keeps_its_world(self):
        world = pondmice.World(seed=32, **PARAMETERS)
        world.run(80)
        food, looks = world.food, world.looks
        total, expected = int(food.sum()), world.row()["food"]
        gone = weakref.ref(world)
        del world
        gc.collect()
        self.assertIsNotNone(gone(), "the views hold the world")
        # A world of the same size made now would take the memory of a freed one.
        other = pondmice.World(seed=99, **PARAMETERS)
        other.run(80)
        # Memory of a freed world would read as anything, or crash; this reads the field.
        self.assertEqual(int(food.sum()), total)
        self.assertEqual(total, expected)
        self.assertTrue((looks <= 255).all())
        del food, looks
        gc.collect()
        self.assertIsNone(gone(), "and let it go with them")

    def test_looks_are_food_or_critters(self):
        world = pondmice.World(seed=33, **PARAMETERS)
        world.run(120)
        looks, food = world.looks, world.food
        self.assertEqual(looks.shape, food.shape)
        occupied = np.zeros(food.shape, dtype=bool)
        critters = world.critters()
        occupied[critters["y"], critters["x"]] = True
        # A free cell looks like its food in sixteenths rounded up; an occupied one like its
        # critter, above any food's look.
        np.testing.assert_array_equal(looks[~occupied], (food[~occupied].astype(int) + 15) // 16)
        self.assertTrue((looks[occupied] > 16).all())
        self.assertEqual(int(occupied.sum()), world.population)


if __name__ == "__main__":
    pmtest.main()
