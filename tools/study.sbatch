#!/bin/bash
# One run of a study: the line of the plan (written by `pondmice-lab study plan`) at the
# array index, run from the plan's folder. A task of a Slurm job array, or a plain script
# under GNU parallel with the index as its second argument:
#
#   sbatch --array=1-32 tools/study.sbatch runs/plan.tsv
#   parallel --joblog runs/parallel.log --resume-failed tools/study.sbatch runs/plan.tsv ::: {1..32}
#
# Safe to stop at any moment: the run keeps a rolling snapshot and starts with --resume, so
# a run stopped (SIGTERM, SIGINT, SIGHUP, even SIGKILL) goes on from its last snapshot the
# next time. Two minutes before the time limit Slurm sends SIGUSR1 to this script alone: it
# stops the run with SIGTERM (the run saves) and puts the task back in the queue, where it
# goes on when it starts again. SIGTERM itself, which is also what scancel and a preemption
# send, stops the run the same way but requeues nothing: a cancelled task stays cancelled,
# and a preempting Slurm requeues by itself. A run that is done (its manifest is there) is
# skipped; one that failed left FOLDER/failed with its status and last error line, and is
# reported, not run again, until that file is removed.
#
# Settings from the environment: PONDMICE_LAB (pondmice-lab on the PATH), STUDY_OFFSET
# (added to the array index, for studies larger than the cluster's largest array).
#SBATCH --job-name=pondmice-study
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=04:00:00
#SBATCH --signal=B:USR1@120
#SBATCH --requeue
#SBATCH --open-mode=append
#SBATCH --output=slurm-%A_%a.out
set -uo pipefail

plan=${1:?"usage: study.sbatch PLAN [INDEX] (the index comes from SLURM_ARRAY_TASK_ID in a job array)"}
index=${2:-${SLURM_ARRAY_TASK_ID:?"give the run's index, or set SLURM_ARRAY_TASK_ID (Slurm sets it in a job array)"}}
index=$((index + ${STUDY_OFFSET:-0}))
lab=${PONDMICE_LAB:-pondmice-lab}
# A path from here still leads to the tool from the plan's folder.
case $lab in
    /*) ;;
    */*) lab=$PWD/$lab ;;
esac
cd "$(dirname "$plan")" || exit 2
line=$(awk -F'\t' -v i="$index" 'NR > 1 && $1 == i { print; exit }' "$(basename "$plan")")
if [ -z "$line" ]; then
    echo "study.sbatch: $plan has no run $index" >&2
    exit 2
fi
IFS=$'\t' read -r _ condition seed folder command <<< "$line"
read -ra words <<< "$command"
what="run $index ($condition, seed $seed)"

if [ -e "$folder/run.json" ]; then
    echo "$what: already done"
    exit 0
fi
if [ -e "$folder/failed" ]; then
    echo "$what: failed before ($(tail -n 1 "$folder/failed")); remove $PWD/$folder/failed to run it again" >&2
    exit 1
fi
mkdir -p "$folder" || exit 1

# The run is a child, so that the shell can pass on a signal Slurm sends to it alone.
"$lab" "${words[@]:1}" 2>> "$folder/run.log" &
child=$!
for name in TERM INT HUP; do
    # shellcheck disable=SC2064 # the signal's name now, the child's pid now
    trap "kill -$name $child 2> /dev/null" "$name"
done
requeue=
trap 'requeue=yes; kill -TERM $child 2> /dev/null' USR1
# wait returns early for every signal trapped; a child that is gone (or a zombie) ends it.
while :; do
    wait "$child"
    status=$?
    kill -0 "$child" 2> /dev/null || break
done
trap - TERM INT HUP USR1

case $status in
    0)
        echo "$what: done"
        exit 0
        ;;
    129 | 130 | 143)
        echo "$what: stopped, its snapshot kept; it goes on where it stopped when run again"
        # Stopped by Slurm's warning before the time limit: back in the queue.
        if [ -n "$requeue" ] && [ -n "${SLURM_JOB_ID:-}" ]; then
            scontrol requeue "$SLURM_JOB_ID"
        fi
        exit "$status"
        ;;
    *)
        last=$(tail -n 1 "$folder/run.log" 2> /dev/null)
        echo "status $status: ${last:-no message}" > "$folder/failed"
        echo "$what: failed with status $status: ${last:-no message}" >&2
        exit 1
        ;;
esac
