#!/usr/bin/env bash
# Makes docs/screenshot.png, the README's picture of the running program: runs the built
# program for a few seconds in a private X server and captures its window.
#
# Usage: scripts/screenshot.sh [BUILD_DIR [SECONDS]]   (defaults: build, 8)
# The program must be built first (make build). Needs Xvfb, xdotool and ImageMagick's
# import (scripts/install-deps.sh installs them).
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "${1:-$root/build}" 2>/dev/null && pwd) || build=${1:-$root/build}
seconds=${2:-8}
exe=$build/src/app/pondmice
out=$root/docs/screenshot.png
if [ ! -x "$exe" ]; then
    echo "no program at $exe: build it first (make build)" >&2
    exit 1
fi

work=$(mktemp -d)
xvfb_pid=
program_pid=
cleanup() {
    [ -n "$program_pid" ] && kill -KILL "$program_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill -KILL "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# waitfor SECONDS COMMAND...: polls until the command succeeds; gives up at the deadline
# or when the command fails with status 2.
waitfor() {
    local deadline=$((SECONDS + $1)) status
    shift
    while true; do
        status=0
        "$@" || status=$?
        [ "$status" -eq 0 ] && return 0
        [ "$status" -eq 2 ] && return 1
        [ "$SECONDS" -ge "$deadline" ] && return 1
        sleep 0.1
    done
}

Xvfb -displayfd 3 -noreset -nolisten tcp -screen 0 1280x1024x24 3>"$work/display" \
    >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
if ! waitfor 30 test -s "$work/display"; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
fi
export DISPLAY=:$(cat "$work/display")
unset XAUTHORITY

# The program reads font.png from its working directory.
mkdir "$work/run"
cp "$root/data/font.png" "$work/run/"
(cd "$work/run" && exec timeout -k 5 $((seconds + 60)) "$exe" >"$work/stdout" 2>"$work/stderr") &
program_pid=$!

find_window() {
    kill -0 "$program_pid" 2>/dev/null || return 2
    window=$(xdotool search --onlyvisible --name '^pondmice$' 2>/dev/null | tail -n 1)
    [ -n "$window" ]
}
if ! waitfor 30 find_window; then
    echo "the program's window did not appear:" >&2
    cat "$work/stderr" >&2
    exit 1
fi

# Let the lineages spread for a while.
sleep "$seconds"
mkdir -p "$(dirname "$out")"
import -silent -window "$window" -depth 8 "png24:$out"

# End the program as a user would, with Escape (the pointer gives the focus without a
# window manager).
xdotool mousemove --window "$window" 590 395 key Escape
if ! waitfor 20 sh -c "! kill -0 $program_pid 2>/dev/null"; then
    echo "the program did not end on Escape" >&2
    exit 1
fi
wait "$program_pid" || {
    echo "the program ended with status $?:" >&2
    cat "$work/stderr" >&2
    exit 1
}
program_pid=
echo "wrote $out"
