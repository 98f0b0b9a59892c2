#!/usr/bin/env bash
# Filters a folder tree on a Slurm cluster: each task of an array job filters its own shard of
# the tree (Tavisco takes the shard from the array), writes its outputs under OUTPUT and one
# report of its own.
#
#   sbatch --array=0-15 tools/slurm/tavisco-array.sh FOLDER OUTPUT [SETTINGS]
#
# FOLDER   the tree to filter (read only is fine); the same path on every node
# OUTPUT   where the outputs go, outside FOLDER, in the folders of their sources
# SETTINGS a settings file written by the dialog (~/.config/Quorvalen/Tavisco.conf)
#
# Environment: TAVISCO the program (default: Tavisco on PATH); TAVISCO_REPORTS the folder of
# the reports (default: tavisco-reports-JOBID beside where sbatch was run). A task's report is
# report-TASKID.jsonl; a task run again (requeued) writes its report afresh.
#
# The numbers below are a start: see docs/cluster.md for sizing --cpus-per-task and --mem.
#SBATCH --job-name=tavisco
#SBATCH --array=0-3
#SBATCH --cpus-per-task=4
#SBATCH --mem=8G
#SBATCH --output=tavisco-%A_%a.log
#SBATCH --requeue
set -euo pipefail

if [ $# -lt 2 ] || [ $# -gt 3 ]; then
    echo "usage: sbatch --array=0-N $0 FOLDER OUTPUT [SETTINGS]" >&2
    exit 2
fi
folder=$1
output=$2
settings=${3:-}
tavisco=${TAVISCO:-Tavisco}
job=${SLURM_ARRAY_JOB_ID:-${SLURM_JOB_ID:-local}}
task=${SLURM_ARRAY_TASK_ID:-0}
reports=${TAVISCO_REPORTS:-${SLURM_SUBMIT_DIR:-.}/tavisco-reports-$job}
mkdir -p "$reports"

args=(--output "$output" --report "$reports/report-$task.jsonl" --threads "${SLURM_CPUS_PER_TASK:-1}")
[ -n "$settings" ] && args+=(--settings "$settings")
# The files in progress get three quarters of the task's memory; the rest is the program's own.
if [ -n "${SLURM_MEM_PER_NODE:-}" ]; then
    args+=(--memory "$((SLURM_MEM_PER_NODE * 3 / 4))M")
elif [ -n "${SLURM_MEM_PER_CPU:-}" ]; then
    args+=(--memory "$((SLURM_MEM_PER_CPU * ${SLURM_CPUS_PER_TASK:-1} * 3 / 4))M")
fi

# Tavisco's exit status is the task's: 0 every image written, 1 some skipped or not saved (see
# the report), 2 a usage or folder error, 143 stopped (scancel, time limit).
exec "$tavisco" "${args[@]}" "$folder"
