#!/bin/bash
# One run of a study: the line of the plan (written by `pondmice-lab study plan`) at the
# array index, run from the plan's folder. A task of a Slurm job array, or a plain script
# under GNU parallel with the index as its second argument:
#
#   sbatch --array=1-32 tools/study.sbatch runs/plan.tsv
#   parallel -q --joblog runs/parallel.log --resume-failed tools/study.sbatch runs/plan.tsv ::: {1..32}
#
# Safe to stop at any moment: the run keeps a rolling snapshot and starts with --resume, so
# a run stopped (SIGTERM, SIGINT, SIGHUP, even SIGKILL, which is also how the kernel ends a
# run out of memory) goes on from its last snapshot the next time: none of these is
# recorded as a failure. Two minutes before the time limit Slurm sends SIGUSR1 to this script alone: it
# stops the run with SIGTERM (the run saves) and puts the task back in the queue, where it
# goes on when it starts again. SIGTERM itself, which is also what scancel and a preemption
# send, stops the run the same way but requeues nothing: a cancelled task stays cancelled,
# and a preempting Slurm requeues by itself. A run that is done (its manifest is there) is
# skipped; one that failed left FOLDER/failed with its status and last error line, and is
# reported, not run again, until that file is removed.
#
# The plan's line is data: its folder must be a plain relative path, its command a
# `pondmice-lab run` that the tool runs itself (`pondmice-lab study run PLAN INDEX`), its words
# never split or read by a shell.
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
# Numbers only: bash's arithmetic would run what a name in them holds.
for n in "$index" "${STUDY_OFFSET:-0}"; do
    case $n in
        '' | *[!0-9]*)
            printf 'study.sbatch: %q is not a run'"'"'s index (nor STUDY_OFFSET)\n' "$n" >&2
            exit 2
            ;;
    esac
done
index=$((10#$index + 10#${STUDY_OFFSET:-0}))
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
# The fields name the run and its folder. The command is never split or run here: the tool
# runs the plan's line itself (pondmice-lab study run), its words as its arguments; it is only
# checked to be one the plan writes, words of plain characters after "pondmice-lab run".
name='[A-Za-z0-9_][A-Za-z0-9._-]*'
if ! [[ $folder =~ ^$name(/$name)*$ && $condition =~ ^$name$ && $seed =~ ^[0-9]+$ &&
    $command =~ ^pondmice-lab\ run(\ [A-Za-z0-9._/-]+)*$ ]]; then
    printf 'study.sbatch: run %s of %q is not a line that pondmice-lab study plan writes\n' \
        "$index" "$plan" >&2
    exit 2
fi
what="run $index ($condition, seed $seed)"

if [ -e "$folder/run.json" ]; then
    echo "$what: already done"
    exit 0
fi
if [ -e "$folder/failed" ]; then
    printf -v record %q "$PWD/$folder/failed"
    echo "$what: failed before ($(tail -n 1 "$folder/failed")); rm $record to run it again" >&2
    exit 1
fi
mkdir -p "$folder" || exit 1

# The run is a child, so that the shell can pass on a signal Slurm sends to it alone. The
# traps are set first: a signal that comes before the child is there stops it once it is.
child=
stop=
requeue=
for signal in TERM INT HUP; do
    # shellcheck disable=SC2064 # the signal's name now, the child's pid when it comes
    trap "trapped=yes stop=$signal; [ -z \"\$child\" ] || kill -$signal \"\$child\" 2> /dev/null" "$signal"
done
trap 'trapped=yes stop=TERM requeue=yes; [ -z "$child" ] || kill -TERM "$child" 2> /dev/null' USR1
# A job that a script starts in the background has SIGINT ignored, and the run leaves an
# ignored signal alone: it gets SIGINT back, since this script passes a Ctrl-C on to it.
launch=()
if env --default-signal=INT true 2> /dev/null; then
    launch=(env --default-signal=INT)
fi
"${launch[@]}" "$lab" study run "$(basename "$plan")" "$index" 2>> "$folder/run.log" &
child=$!
[ -z "$stop" ] || kill -"$stop" "$child" 2> /dev/null
# wait returns early, with 128 and the signal's number, for every signal trapped: then the
# child's own status is asked for again (bash keeps it once the child has ended).
while :; do
    trapped=
    wait "$child"
    status=$?
    [ -n "$trapped" ] || break
done
trap - TERM INT HUP USR1

case $status in
    0)
        echo "$what: done"
        exit 0
        ;;
    129 | 130 | 137 | 143)
        # SIGHUP, SIGINT, SIGTERM: the run saved and stopped. SIGKILL, from a user or from the
        # kernel out of memory: it goes on from its last rolling snapshot.
        if [ "$status" = 137 ]; then
            echo "$what: killed by SIGKILL (perhaps for want of memory)" >&2
        fi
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
