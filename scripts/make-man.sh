#!/usr/bin/env bash
# Writes the manual pages of pondmice and pondmice-lab into OUT/man1 from their own --help:
# pondmice-lab.1, one page a command (pondmice-lab-run.1, ...) and one a study command
# (pondmice-lab-study-plan.1, ...). The pages' extra sections come from
# docs/man/NAME.h2m where there is one.
#   make-man.sh PONDMICE PONDMICE_LAB SOURCE_DIR OUT
set -euo pipefail
[ $# -eq 4 ] || { echo "usage: make-man.sh PONDMICE PONDMICE_LAB SOURCE_DIR OUT" >&2; exit 2; }
program=$1 lab=$2 source=$3 out=$4/man1
version=$(git -C "$source" describe --tags --always --dirty 2>/dev/null || echo unknown)
mkdir -p "$out"

# page NAME EXECUTABLE HELP-WORDS SUMMARY: one page of help2man's, named NAME.
page() {
    local name=$1 exe=$2 help=$3 summary=$4 extra=()
    [ -f "$source/docs/man/$name.h2m" ] && extra=(--include "$source/docs/man/$name.h2m")
    # help2man names the page after the executable: the command's page takes its own name.
    help2man --no-info --no-discard-stderr --section 1 --source pondmice \
        --version-string "$version" --help-option "$help" --name "$summary" \
        "${extra[@]}" --output "$out/$name.1.tmp" "$exe"
    local upper
    upper=$(echo "$name" | tr '[:lower:]' '[:upper:]')
    sed -e "s/^\\.TH [^ ]* /.TH $upper /" -e "/^\\.SH NAME/{n;s/^[^ ]* \\\\-/$name \\\\-/}" \
        "$out/$name.1.tmp" > "$out/$name.1"
    rm "$out/$name.1.tmp"
}

# The commands and their one-line summaries, as the tool's own help lists them.
commands() {
    "$lab" "$@" --help | sed -n '/^Subcommands:/,/^$/p' | sed -n 's/^  \([a-z]\+\) \+\(.*\)$/\1\t\2/p'
}

# The examples in the help go on over lines ending in a backslash: help2man would take a
# continued line that starts with an option for an option of its own, and run an example's
# lines together, so each command is handed over as one line with a blank line after it.
# The wrapper keeps the tool's name, which the pages show.
wrappers=$(mktemp -d)
trap 'rm -rf "$wrappers"' EXIT
for exe in "$program" "$lab"; do
    wrapper=$wrappers/$(basename "$exe")
    {
        echo '#!/bin/sh'
        printf '"%s" "$@" 2>&1 | ' "$exe"
        cat <<'JOIN'
sed -e :a -e '/\\$/N; s/\\\n */ /; ta' | sed -e '/^Example/,$ { /^ /G; }'
JOIN
    } > "$wrapper"
    chmod +x "$wrapper"
done
program=$wrappers/$(basename "$program")
lab_shown=$wrappers/$(basename "$lab")

page pondmice "$program" --help "an artificial-life simulation in a window"
page pondmice-lab "$lab_shown" --help "the pondmice world without a window"
while IFS=$'\t' read -r command summary; do
    page "pondmice-lab-$command" "$lab_shown" "$command --help" "${summary%.}"
    while IFS=$'\t' read -r sub subsummary; do
        page "pondmice-lab-$command-$sub" "$lab_shown" "$command $sub --help" "${subsummary%%: *}"
    done < <(commands "$command")
done < <(commands)
