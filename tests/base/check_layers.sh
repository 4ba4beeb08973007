#!/usr/bin/env bash
# Fails when a file of the world (world, creatures, lineage) or of the base layer includes
# SDL, the toolkit (graphics/) or the program (app/, lab/), and says which.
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
