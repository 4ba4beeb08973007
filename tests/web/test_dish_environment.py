"""The dish in an environment: the file's text handed to the module before its world starts
(dish_environment) gives the lab's CSV for the same file, byte for byte."""

import json
import os
import unittest

import test_dish

ENVIRONMENT = """
[food]
default = 200
[[food.gradient]]
axis = "y"
from = 0
to = 255
x = 0
y = 0
width = 30
height = 75

[[barriers.region]]
x = 49
y = 0
width = 2
height = 75

[[season]]
name = "wet"
parameter = "food-growth-stride"
low = 20
high = 80
period = 120

[[event]]
name = "plague"
day = 150
kind = "cull"
fraction = 0.5

[[event]]
name = "bridge"
day = 250
kind = "open"
region = { x = 49, y = 20, width = 2, height = 30 }
"""


class DishEnvironmentTest(test_dish.DishTest):

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # The page's module is told of the environment as its runtime starts, before the
        # page's own start makes the world.
        cls.browser.driver.execute_cdp_cmd("Page.addScriptToEvaluateOnNewDocument", {
            "source": """
                let module;
                Object.defineProperty(window, "Module", {
                    configurable: true,
                    get() { return module; },
                    set(value) {
                        const start = value.onRuntimeInitialized;
                        value.onRuntimeInitialized = function () {
                            value.ccall("dish_environment", null, ["string"], [%s]);
                            return start.apply(this, arguments);
                        };
                        module = value;
                    },
                });""" % json.dumps(ENVIRONMENT)})

    def test_the_csv_in_an_environment_is_the_labs_file(self):
        path = os.path.join(self.work, "env.toml")
        with open(path, "w") as f:
            f.write(ENVIRONMENT)
        self.open("?seed=17&every=10&stopday=401")
        self.wait_day(lambda day: day == 401, "the stop day")
        _, page = self.download_csv()
        expected = self.lab_csv("--seed", "17", "--every", "10", "--days", "400",
                                "--environment", path)
        self.assertEqual(page, expected)
        self.assertIn(b",wet:high plague\n", expected)
        self.assertIn(b" bridge\n", expected)


if __name__ == "__main__":
    unittest.main()
