"""What a screenshot of the field must look like: a grid of food and critter cells, nothing
drawn outside the view, and the colour panel's disc."""


from window import (
    DISC_BOX, DISC_CENTRE, DISC_GREY, DISC_RADIUS, FIELD_COLS, FIELD_ROWS, LAB_CELL_H, LAB_CELL_W,
    LAB_FIELD_TOP, OVERLAYS, WHITE)


def is_food(c):
    # A cell of food level i is painted (i / 8, i / 2, i / 8): red equals blue and green is
    # four times red, give or take the truncation. No critter colour has this form, since
    # critters are never darker than 63 in red, green and blue, nor grey below 22.
    r, g, b = c
    return r == b and 4 * r <= g <= 4 * r + 3 and g <= 127


def _overlaps(x, y, w, h, rects):
    return any(x < rx + rw and rx < x + w and y < ry + rh and ry < y + h
               for (rx, ry, rw, rh) in rects)


def first_lab_critter(shot):
    """In a shot of pondmice-lab's window, the first cell from the top left whose centre is
    not food, away from the overlays: (column, row, x, y), or None."""
    for cy in range(FIELD_ROWS):
        for cx in range(FIELD_COLS):
            x = cx * LAB_CELL_W + LAB_CELL_W // 2
            y = LAB_FIELD_TOP + cy * LAB_CELL_H + LAB_CELL_H // 2
            if _overlaps(x - 3, y - 3, 7, 7, OVERLAYS):
                continue
            if not is_food(shot.pixel(x, y)):
                return cx, cy, x, y
    return None


def field_problems(shot, vx, vy, cw, ch, skip=OVERLAYS):
    """Checks that the field is laid out as a grid of cw x ch cells from (vx, vy).

    Every cell away from the status column and the colour panel must be one food colour,
    except for a critter's body inset by a quarter of the cell, which must be all critter
    colours. Returns (problems, number of critters seen, food shades seen).
    """
    problems, critters, shades = [], 0, set()
    qw, qh = cw // 4, ch // 4
    for row in range(FIELD_ROWS):
        for col in range(FIELD_COLS):
            x0, y0 = vx + col * cw, vy + row * ch
            if _overlaps(x0, y0, cw, ch, skip):
                continue
            food = shot.pixel(x0, y0)
            if not is_food(food):
                problems.append("cell (%d, %d) at (%d, %d) has no food colour: %s" %
                                (col, row, x0, y0, food))
                continue
            shades.add(food)
            body = []
            for dy in range(ch):
                for dx in range(cw):
                    c = shot.pixel(x0 + dx, y0 + dy)
                    if qw <= dx < cw - qw and qh <= dy < ch - qh:
                        body.append(c)
                    elif c != food:
                        problems.append("border of cell (%d, %d) at (%d, %d) is %s, not %s" %
                                        (col, row, x0 + dx, y0 + dy, c, food))
            if any(not is_food(c) for c in body):
                critters += 1
                if any(is_food(c) for c in body):
                    problems.append("critter body in cell (%d, %d) is not solid" % (col, row))
            elif any(c != food for c in body):
                problems.append("cell (%d, %d) mixes food colours" % (col, row))
            if len(problems) > 10:
                return problems, critters, shades
    return problems, critters, shades


def outside_problems(shot, view, skip):
    """Pixels outside the view rectangle and the given rectangles must stay unpainted."""
    vx, vy, vw, vh = view
    problems = []
    for y in range(shot.height):
        for x in range(shot.width):
            if vx <= x < vx + vw and vy <= y < vy + vh:
                continue
            if _overlaps(x, y, 1, 1, skip):
                continue
            c = shot.pixel(x, y)
            if c != (0, 0, 0):
                problems.append("(%d, %d) outside the view is %s" % (x, y, c))
                if len(problems) > 10:
                    return problems
    return problems


def _beside_critter_body(shot, x, y):
    # A critter with 32 energy faces its way with a mark of the disc's very grey, painted on
    # its body; a disc painted past its edge has only food and grey around it.
    for ny in range(max(0, y - 2), min(shot.height, y + 3)):
        for nx in range(max(0, x - 2), min(shot.width, x + 3)):
            c = shot.pixel(nx, ny)
            if c != DISC_GREY and not is_food(c):
                return True
    return False


def disc_problems(shot):
    """The colour panel: a (32, 32, 32) disc with critter points, field in the corners."""
    cx, cy = DISC_CENTRE
    problems, points = [], 0
    bx, by, bw, bh = DISC_BOX
    for y in range(by, by + bh):
        for x in range(bx, bx + bw):
            d2 = (x + 0.5 - cx) ** 2 + (y + 0.5 - cy) ** 2
            c = shot.pixel(x, y)
            if d2 <= (DISC_RADIUS - 2) ** 2:
                if c == DISC_GREY:
                    continue
                # Shown colours are 63 plus a share of the energy in each component.
                if min(c) < 63 or c == WHITE:
                    problems.append("(%d, %d) inside the disc is %s" % (x, y, c))
                else:
                    points += 1
            elif (d2 >= (DISC_RADIUS + 2) ** 2 and c == DISC_GREY and
                  not _beside_critter_body(shot, x, y)):
                problems.append("(%d, %d) outside the disc is disc grey" % (x, y))
            if len(problems) > 10:
                return problems, points
    return problems, points
