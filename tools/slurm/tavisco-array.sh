#!/usr/bin/env bash
# Filters a folder tree on a Slurm cluster: each task of an array job filters its own shard of
# the tree (Tavisco takes the shard from the array), writes its outputs under OUTPUT and one
# report and one log of its own for every run.
#
#   sbatch --array=0-15 tools/slurm/tavisco-array.sh FOLDER OUTPUT [SETTINGS] [OPTION...]
#   TAVISCO_SHARDS=16 sbatch --array=3,7 tools/slurm/tavisco-array.sh FOLDER OUTPUT ...
#
# FOLDER   the tree to filter (read only is fine); the same path on every node
# OUTPUT   where the outputs go, outside FOLDER, in the folders of their sources
# SETTINGS a settings file (Tavisco --save-settings FILE, or the dialog's
#          ~/.config/Quorvalen/Tavisco.conf)
# OPTION   further Tavisco options, e.g. --low-pass 30 --degree 4 (they win over SETTINGS)
#
# Environment: TAVISCO the program (default: Tavisco on PATH); TAVISCO_REPORTS the folder of
# the reports and logs (default: tavisco-reports-JOBID in the folder sbatch was run from);
# TAVISCO_SHARDS N makes the task ID the shard number of N, so an array of chosen IDs reruns
# exactly those shards. Run r of task k (r counts the requeues, SLURM_RESTART_COUNT) writes
# report-k-r.jsonl and log-k-r.txt, so no run overwrites another's. Every run passes over the
# sources whose outputs are there already (--skip-existing): a requeued or rerun task goes on
# where the last one stopped. `Tavisco --summary tavisco-reports-JOBID/report-*.jsonl` says
# what is done and what is left.
#
# The task's memory is what Slurm gives it (--mem or --mem-per-cpu); see docs/cluster.md.
#SBATCH --job-name=tavisco
#SBATCH --array=0-3
#SBATCH --cpus-per-task=4
#SBATCH --output=tavisco-%A_%a.log
#SBATCH --open-mode=append
#SBATCH --requeue
set -euo pipefail

if [ $# -lt 2 ]; then
    echo "usage: sbatch --array=0-N $0 FOLDER OUTPUT [SETTINGS] [OPTION...]" >&2
    exit 2
fi
folder=$1
output=$2
shift 2
settings=
if [ $# -gt 0 ] && [ "${1#-}" = "$1" ]; then
    settings=$1
    shift
fi
tavisco=${TAVISCO:-Tavisco}
job=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-local}}
task=${SLURM_ARRAY_TASK_ID:-0}
run=${SLURM_RESTART_COUNT:-0}
reports=${TAVISCO_REPORTS:-${SLURM_SUBMIT_DIR:-.}/tavisco-reports-$job}
mkdir -p "$reports"

args=(--output "$output" --report "$reports/report-$task-$run.jsonl" --skip-existing
      --threads "${SLURM_CPUS_PER_TASK:-1}")
[ -n "$settings" ] && args+=(--settings "$settings")
[ -n "${TAVISCO_SHARDS:-}" ] && args+=(--shards "$TAVISCO_SHARDS")
# The files in progress get three quarters of the task's memory; the rest is the program's own.
# Slurm gives the task's memory as SLURM_MEM_PER_NODE (--mem) or SLURM_MEM_PER_CPU
# (--mem-per-cpu) in MiB.
if [ -n "${SLURM_MEM_PER_NODE:-}" ]; then
    args+=(--memory "$((SLURM_MEM_PER_NODE * 3 / 4))M")
elif [ -n "${SLURM_MEM_PER_CPU:-}" ]; then
    args+=(--memory "$((SLURM_MEM_PER_CPU * ${SLURM_CPUS_PER_TASK:-1} * 3 / 4))M")
fi
args+=("$@")

echo "tavisco-array: task $task, run $run: log $reports/log-$task-$run.txt"
# Tavisco's exit status is the task's: 0 every image written, 1 some skipped or not saved (see
# the report), 2 a usage or folder error, 143 stopped (scancel, time limit).
exec "$tavisco" "${args[@]}" -- "$folder" >"$reports/log-$task-$run.txt" 2>&1
