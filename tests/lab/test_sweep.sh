#!/bin/bash
# A sweep as the README shows it: four seeds through GNU parallel, each one run of
# tools/sweep.sbatch as a plain script with SLURM_ARRAY_TASK_ID set, then a rerun with
# --resume that does nothing, then the merge-and-plot script: one PNG, four seeds' rows.
# Usage: test_sweep.sh PONDMICE_LAB SOURCE_DIR
set -euo pipefail
lab=$1
source=$2
work=$(mktemp -d)
# The sweep ends with the test however the test ends, so that a failed or stopped test
# leaves no parallel or pondmice-lab behind for ctest to wait on. parallel puts each job in
# a process group of its own: the whole tree is stopped, children first.
sweeper=
stop_tree() {
    local child
    for child in $(pgrep -P "$1"); do stop_tree "$child"; done
    kill -KILL "$1" 2> /dev/null || true
}
finish() {
    [ -z "$sweeper" ] || stop_tree "$sweeper"
    rm -rf "$work"
}
trap finish EXIT
trap 'exit 143' TERM
trap 'exit 130' INT
cd "$work"
fail() { echo "FAIL: $*" >&2; exit 1; }

export PONDMICE_LAB=$lab DAYS=300 EVERY=50 RUNS=$work/runs
sweep() {
    # A job that hangs is ended after two minutes and fails the sweep.
    parallel --will-cite --timeout 120 --joblog "$work/sweep.log" "$@" \
        "SLURM_ARRAY_TASK_ID={} $source/tools/sweep.sbatch" ::: 1 2 3 4 &
    sweeper=$!
    local status=0
    wait "$sweeper" || status=$?
    sweeper=
    return "$status"
}
sweep 2> "$work/parallel.err" || { cat "$work/parallel.err"; fail "the sweep failed"; }
[ "$(tail -n +2 "$work/sweep.log" | awk '$7 == 0' | wc -l)" -eq 4 ] || fail "not four jobs with status 0"
for seed in 1 2 3 4; do
    [ -s "runs/seed-$seed/run.json" ] || fail "seed $seed has no manifest"
    grep -q "\"seed\": $seed," "runs/seed-$seed/run.json" || fail "seed $seed: manifest names another seed"
done

# A rerun with --resume runs nothing again.
sweep --resume 2> /dev/null
[ "$(tail -n +2 "$work/sweep.log" | wc -l)" -eq 4 ] || fail "--resume ran jobs again"
# And the script alone skips a seed that is complete.
[ "$(SLURM_ARRAY_TASK_ID=2 "$source/tools/sweep.sbatch")" = "seed 2: already done ($work/runs/seed-2/run.json)" ] ||
    fail "a complete seed was not skipped"
# Without the variable it says what to set.
if env -u SLURM_ARRAY_TASK_ID "$source/tools/sweep.sbatch" 2> "$work/err"; then fail "ran without a seed"; fi
grep -q "set SLURM_ARRAY_TASK_ID to the seed" "$work/err" || fail "no word about SLURM_ARRAY_TASK_ID"

/usr/bin/python3 "$source/tools/plot_runs.py" --out sweep.png --merged merged.csv runs/seed-*
[ "$(head -c 8 sweep.png | od -An -tx1 | tr -d ' ')" = "89504e470d0a1a0a" ] || fail "sweep.png is not a PNG"
[ "$(ls "$work" | grep -c '\.png$')" -eq 1 ] || fail "not exactly one PNG"
# Six rows a seed (days 51 to 301, every 50), four seeds, one header.
[ "$(wc -l < merged.csv)" -eq 25 ] || fail "merged.csv has $(wc -l < merged.csv) lines"
[ "$(tail -n +2 merged.csv | cut -d, -f1 | sort -u | tr '\n' ' ')" = "1 2 3 4 " ] || fail "not the four seeds"
head -1 merged.csv | grep -q '^seed,day,population,' || fail "merged header"
echo "sweep of 4 seeds, resumed, merged and plotted"
