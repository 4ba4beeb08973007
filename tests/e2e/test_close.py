"""Closing the window the way a user does, through a real window manager: it asks the
program with the WM_DELETE_WINDOW message, and the program ends as on Escape."""

import time
import unittest

import harness


class CloseTest(harness.ProgramTest):

    window_manager = True

    def managed(self, program):
        # A close request for a window that the manager has not taken on yet is lost.
        listed = harness._run(["wmctrl", "-l"], self.x.env).stdout.decode()
        return ("0x%08x" % program.window) in listed

    def test_closing_the_window_ends_with_the_teardown_lines(self):
        p = self.start_window()
        deadline = time.monotonic() + 20
        while not self.managed(p):
            self.assertLess(time.monotonic(), deadline, "openbox never managed the window")
            time.sleep(0.1)
        # The picture under a window manager is the same as without one.
        problems, _, _ = harness.field_problems(p.shot(), 0, 12, 6, 5)
        self.assertEqual(problems, [])

        harness._run(["wmctrl", "-i", "-c", "0x%x" % p.window], self.x.env)
        self.assertEqual(p.wait(), 0, p.outputs())
        self.assertEqual(p.stderr(), "")
        events, fields = harness.parse_teardown(p.stdout())
        self.assertEqual(events, "")
        self.assertEqual(fields["checked"], "1")


if __name__ == "__main__":
    unittest.main()
