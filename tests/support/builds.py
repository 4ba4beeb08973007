"""Which of the builds a comparison ran is older than the sources, so that a test comparing
two builds says "rebuild that one" rather than failing for a change it was not meant to
catch."""

import os

SOURCE_ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# What goes into a build: the program's sources and its font. The build's own files are left
# out: a CMakeLists.txt edited without changing what it builds relinks nothing.
SOURCE_FOLDERS = ("src", "data")


def newest_source(root=SOURCE_ROOT):
    """(modification time, path from the root) of the newest file a build is made from."""
    newest = (0.0, "")
    candidates = []
    for folder in SOURCE_FOLDERS:
        for parent, _, names in os.walk(os.path.join(root, folder)):
            candidates.extend(os.path.join(parent, n) for n in names
                              if not n.endswith(("CMakeLists.txt", ".cmake")))
    for path in candidates:
        try:
            stamp = os.stat(path).st_mtime
        except FileNotFoundError:
            continue
        if stamp > newest[0]:
            newest = (stamp, os.path.relpath(path, root))
    return newest


def stale(built, root=SOURCE_ROOT):
    """A note naming every file in `built` made before the newest source changed, or "".
    Only a hint for a failed comparison: a change to a file the build does not use counts."""
    stamp, source = newest_source(root)
    old = [path for path in built if os.path.exists(path) and os.stat(path).st_mtime < stamp]
    if not old:
        return ""
    return (" (built before %s last changed, so maybe stale: %s; rebuild and run again)" %
            (source, ", ".join(old)))
