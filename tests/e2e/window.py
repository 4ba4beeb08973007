"""The program's window as the end-to-end tests know it: what is under test (from the
environment the CMake test definitions set), where the window's texts, box and colour
panel are, and where screenshots of failed checks go.

  PONDMICE_EXE           the program under test
  PONDMICE_FONT          the font image copied into each run's working directory
  PONDMICE_EXPECT_SDL    "classic" or "compat": the SDL runtime the program must have mapped
  PONDMICE_E2E_ARTIFACTS where screenshots of failed checks are saved (optional)
"""

import os


EXE = os.environ.get("PONDMICE_EXE", "")
FONT = os.environ.get("PONDMICE_FONT", "")
EXPECT_SDL = os.environ.get("PONDMICE_EXPECT_SDL", "")
ARTIFACTS = os.environ.get("PONDMICE_E2E_ARTIFACTS", "")

WIDTH, HEIGHT = 600, 400
FIELD_COLS, FIELD_ROWS = 100, 75
GLYPH_W, GLYPH_H = 7, 14
WHITE = (255, 255, 255)
DISC_GREY = (32, 32, 32)
# Where the status texts start, and their labels.
DAY_AT, POPULATION_AT, RATE_AT, CHECK_AT = (20, 20), (20, 45), (20, 70), (20, 95)
CHECK_LABEL = "draw every day"
# Box glyph, space, label.
CHECK_SIZE = (GLYPH_W * (2 + len(CHECK_LABEL)), GLYPH_H)
DISC_CENTRE, DISC_RADIUS = (95, 195), 75
DISC_BOX = (20, 120, 150, 150)
# The field of pondmice-lab's window (watch, and the dish's): cells of 6 by 5 pixels from
# pixel row 12.
LAB_CELL_W, LAB_CELL_H, LAB_FIELD_TOP = 6, 5, 12
# Everything the status column and the colour panel paint over the field, with room for
# long numbers; the field checks leave it out.
OVERLAYS = [(20, 20, 180, 89), DISC_BOX]


def _artifact_path(name):
    if not ARTIFACTS:
        return None
    os.makedirs(ARTIFACTS, exist_ok=True)
    return os.path.join(ARTIFACTS, name)
