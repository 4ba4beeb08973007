#!/usr/bin/env bash
# Fails when a C++ file of the project is not as clang-format (.clang-format) writes it,
# and names the files; `clang-format -i FILE` mends one.
set -euo pipefail
cd "$(dirname "$0")/.."
mapfile -t files < <(git ls-files 'src/*.cpp' 'src/*.h' 'tests/*.cpp' 'tests/*.h' 'bench/*.cpp' 'bench/*.h')
unformatted=()
for f in "${files[@]}"; do
    if ! clang-format --dry-run --Werror "$f" >/dev/null 2>&1; then unformatted+=("$f"); fi
done
if [ ${#unformatted[@]} -gt 0 ]; then
    echo "not formatted as clang-format writes them: ${unformatted[*]}"
    exit 1
fi
echo "${#files[@]} C++ files formatted as clang-format writes them"
