#!/usr/bin/env bash
# One task of the chunk array: runs chunk SLURM_ARRAY_TASK_ID in its own tree.
# Its threads come from SLURM_CPUS_PER_TASK. Submitted by submit.sh with:
#   TOOL SIZE PROGRAM OPTIONS...
set -euo pipefail
tool=$1
size=$2
shift 2
exec "$tool" run "$size" "$SLURM_ARRAY_TASK_ID" "$@"
