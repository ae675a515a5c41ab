#!/usr/bin/env bash
# Snakemake's status check of one SLURM job: running, success or failed.
# Uses scontrol, which needs no accounting; sacct is tried for jobs that
# scontrol has already forgotten.
state=$(scontrol show job -o "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p')
[ -n "$state" ] || state=$(sacct -n -X -P -o State -j "$1" 2>/dev/null | head -n 1 | cut -d' ' -f1)
case "$state" in
  COMPLETED) echo success ;;
  PENDING | CONFIGURING | RUNNING | COMPLETING | SUSPENDED | REQUEUED | RESIZING | STAGE_OUT) echo running ;;
  *) echo failed ;;
esac
