"""pondmice: the artificial-life world of pondmice-lab, in Python.

A World is a world as pondmice-lab run runs it: the same seed and parameters give the
same days, rows, hashes and snapshots. Quick start:

    import pondmice
    world = pondmice.World(seed=42, food_growth_stride=3)
    rows = world.rows(days=2000, every=100)   # a pandas DataFrame of the CSV's rows
    world.food                                # the field's food, a numpy view
    world.save("day2001.pmw")                 # pondmice-lab run --load reads it

help(pondmice.World) describes every method.
"""

from ._pondmice import (
    World,
    __version__,
    asm,
    csv_columns,
    defaults,
    disasm,
    genome_hex,
    parameter_names,
)



def _from_snapshot(snapshot):
    """The world a pickle holds: World.from_snapshot, by a name pickle can find."""
    return World.from_snapshot(snapshot)


__all__ = [
    "World",
    "asm",
    "csv_columns",
    "defaults",
    "disasm",
    "genome_hex",
    "parameter_names",
]
