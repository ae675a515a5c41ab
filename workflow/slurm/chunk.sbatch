#!/usr/bin/env bash
# One task of a chunk array: runs chunk BASE + SLURM_ARRAY_TASK_ID in its own
# tree (an array holds at most MaxArraySize chunks from BASE). Its threads
# come from SLURM_CPUS_PER_TASK. Submitted by submit.sh with:
#   BASE TOOL SIZE PROGRAM OPTIONS...
set -euo pipefail
base=$1
tool=$2
size=$3
shift 3
exec "$tool" run "$size" "$((base + SLURM_ARRAY_TASK_ID))" "$@"
