#!/usr/bin/env bash
# Fails when a file of the world (world, creatures, lineage) or of the base layer includes
# SDL, the toolkit (graphics/) or the program (app/, lab/), or a file of the lab's core (the
# sources of pondmice_lab_core, which the dish and the Python module share, and their
# headers) includes the command line's libraries (CLI11, JSON, libpng), SDL or the program,
# and says which.
set -euo pipefail
src="$1"
found=$(grep -rnE '^\s*#\s*include\s*[<"](SDL|graphics/|app/|lab/)' \
    "$src/world" "$src/creatures" "$src/lineage" "$src/base" || true)
if [ -n "$found" ]; then
    echo "includes that the world and the base layer must not have:"
    echo "$found"
    exit 1
fi
echo "world, creatures, lineage and base include no SDL, graphics/, app/ or lab/"

core=()
for source in $(sed -n '/target_sources(pondmice_lab_core/,/)/p' "$src/lab/CMakeLists.txt" |
                tr ' ()' '\n\n\n' | grep '\.cpp$'); do
    core+=("$src/lab/$source")
    header="$src/lab/${source%.cpp}.h"
    if [ -f "$header" ]; then core+=("$header"); fi
done
if [ "${#core[@]}" -eq 0 ]; then
    echo "no sources of pondmice_lab_core found in $src/lab/CMakeLists.txt"
    exit 1
fi
found=$(grep -nE '^\s*#\s*include\s*[<"](CLI/|nlohmann/|png\.h|SDL|graphics/|app/)' "${core[@]}" ||
        true)
if [ -n "$found" ]; then
    echo "includes that the lab's core must not have:"
    echo "$found"
    exit 1
fi
echo "the lab's core (${#core[@]} files) includes no CLI11, JSON, libpng, SDL, graphics/ or app/"
