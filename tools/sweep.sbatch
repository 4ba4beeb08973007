#!/bin/bash
# One seed of a sweep: a task of a Slurm job array, or a plain script run with
# SLURM_ARRAY_TASK_ID set (as GNU parallel does in the guide, docs/studies.md). The seed is the task's id;
# its files go to RUNS/seed-N/. A seed whose manifest exists is complete and is skipped,
# so resubmitting the array reruns only what is missing.
#
#   sbatch --array=1-64 tools/sweep.sbatch
#   DAYS=20000 sbatch --array=1-8%4 tools/sweep.sbatch
#
# Settings from the environment: DAYS (100000), EVERY (1000), RUNS (runs), PONDMICE_LAB
# (pondmice-lab on the PATH), and LAB_OPTIONS, more options for every run (parameters).
#SBATCH --job-name=pondmice-sweep
#SBATCH --cpus-per-task=1
#SBATCH --mem=1G
#SBATCH --time=04:00:00
#SBATCH --output=slurm-%A_%a.out
set -euo pipefail

seed=${SLURM_ARRAY_TASK_ID:?"set SLURM_ARRAY_TASK_ID to the seed (Slurm sets it in a job array)"}
days=${DAYS:-100000}
every=${EVERY:-1000}
lab=${PONDMICE_LAB:-pondmice-lab}
out=${RUNS:-runs}/seed-$seed

if [ -e "$out/run.json" ]; then
    echo "seed $seed: already done ($out/run.json)"
    exit 0
fi
mkdir -p "$out"
# shellcheck disable=SC2086 # LAB_OPTIONS is a list of options
exec "$lab" run --seed "$seed" --days "$days" --every "$every" ${LAB_OPTIONS:-} \
    --csv "$out/run.csv" --genomes "$out/top.txt" --tree "$out/tree.nwk" \
    --phylogeny "$out/phylogeny.csv" --picture "$out/end.png" --manifest "$out/run.json"
