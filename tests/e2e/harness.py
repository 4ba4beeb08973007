"""Drives the real pondmice program in a private X server: starts it, finds its window,
sends real input, reads screenshots and the trace lines it writes. The tests import this
module; the work is in window.py (what is tested, the layout), images.py (shots, PNGs, the
font), field_checks.py (what a shot of the field must show), processes.py (the X server and
the program) and trace_lines.py (the lines it writes as it ends)."""

import re
import time
import unittest

from window import (  # noqa: F401
    ARTIFACTS, CHECK_AT, CHECK_LABEL, CHECK_SIZE, DAY_AT, DISC_BOX, DISC_CENTRE,
    DISC_GREY, DISC_RADIUS, EXE, EXPECT_SDL, FIELD_COLS, FIELD_ROWS, FONT, GLYPH_H,
    GLYPH_W, HEIGHT, LAB_CELL_H, LAB_CELL_W, LAB_FIELD_TOP, OVERLAYS, POPULATION_AT, RATE_AT,
    WHITE, WIDTH, _artifact_path)
from images import (  # noqa: F401
    Font, Shot, _Note, read_png_rgba)
from field_checks import (  # noqa: F401
    _beside_critter_body, _overlaps, disc_problems, field_problems, first_lab_critter, is_food,
    outside_problems)
from processes import (  # noqa: F401
    Program, XConnection, XError, XServer, _PR_SET_PDEATHSIG, _closing, _die_with_parent,
    _libc, _run)
from trace_lines import (  # noqa: F401
    TeardownError, parse_teardown, teardown_pattern)


class ProgramTest(unittest.TestCase):
    """One X server for the class; programs are started per test and always stopped."""

    window_manager = False

    @classmethod
    def setUpClass(cls):
        if not EXE or not FONT:
            raise unittest.SkipTest("PONDMICE_EXE and PONDMICE_FONT are not set")
        cls.x = XServer(window_manager=cls.window_manager)
        cls.font = Font(FONT)

    @classmethod
    def tearDownClass(cls):
        cls.x.stop()

    def start(self, *args, with_font=True, env=None, **streams):
        self.x.wait_no_window()
        program = Program(self.x, args, with_font=with_font, env=env, **streams)
        self.addCleanup(program.close)
        return program

    def start_window(self, **streams):
        """Starts the program and waits for its first complete frame."""
        program = self.start(**streams)
        program.find_window()
        program.first = program.wait_shot(lambda s: self.read_status(s)["day"] is not None,
                                          what="the day counter")
        return program

    def read_status(self, shot):
        """The figures and the box state the status column shows (None where unreadable)."""
        f = self.font
        day = re.match(r"day:(\d+)", f.read(shot, DAY_AT, 12))
        population = re.match(r"population:(\d+)", f.read(shot, POPULATION_AT, 18))
        rate = re.match(r"days/second:(\d+)", f.read(shot, RATE_AT, 20))
        check = f.read(shot, CHECK_AT, 2 + len(CHECK_LABEL))
        box = None
        if check[1:] == " " + CHECK_LABEL and check[0] in "\x01\x02":
            box = check[0] == "\x02"
        return {"day": day and int(day.group(1)),
                "population": population and int(population.group(1)),
                "rate": rate and int(rate.group(1)), "checked": box,
                "texts": (f.read(shot, DAY_AT, 12), f.read(shot, POPULATION_AT, 18),
                          f.read(shot, RATE_AT, 20), check)}

    def still(self, program, seconds):
        """Screenshots over the given time; the days they show."""
        days = set()
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            days.add(self.read_status(program.shot())["day"])
            time.sleep(0.05)
        return days

    def escape(self, program):
        """Ends the program with Escape; returns its exit status."""
        program.point_at(WIDTH - 10, HEIGHT - 5)
        program.key("Escape")
        return program.wait()
