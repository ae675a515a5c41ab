#!/usr/bin/env bash
# Submits a chunked run to SLURM as one job array (a task per chunk) and a
# merge job that starts when every task has succeeded (afterok). Run it from
# the project's run/ directory, like the programs:
#
#   submit.sh SIZE PROGRAM -a AREA -c CONTINENT -s SPECIES -d DISEASE
#
# PROGRAM is brinmoor or calverin; arbo-chunks is looked up beside it.
# Only chunks without a completion record made on the current inputs are
# submitted, so the same command resumes a run after failed or killed tasks.
# Environment:
#   ARBO_CPUS_PER_TASK  CPUs of each task, used by the program's own threads (default 1)
#   ARBO_MAX_RUNNING    at most this many tasks at once (default: no limit)
#   ARBO_SBATCH_ARGS    further sbatch options of both jobs, e.g. "--partition=long --time=4:00:00"
# Prints the array job id (or "none" when no chunk is left) and the merge job id.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 2 ] || { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }
size=$1
program=$2
shift 2
case "$program" in */*) program=$(cd "$(dirname "$program")" && pwd)/$(basename "$program") ;; esac
tool=$(dirname "$(command -v "$program")")/arbo-chunks
read -r -a extra <<< "${ARBO_SBATCH_ARGS:-}"

# Indices "0 1 2 5 6" become the array ranges "0-2,5-6".
ranges() {
  awk 'NR == 1 { start = prev = $1; next }
       $1 == prev + 1 { prev = $1; next }
       { printf "%s%s,", start, (prev > start ? "-" prev : ""); start = prev = $1 }
       END { if (NR) printf "%s%s\n", start, (prev > start ? "-" prev : "") }'
}

mkdir -p ../chunks  # sbatch writes the tasks' logs there and creates no directory
indices=$("$tool" missing "$size" "$program" "$@" | ranges)
dependency=()
array_job=none
if [ -n "$indices" ]; then
  [ -n "${ARBO_MAX_RUNNING:-}" ] && indices+="%$ARBO_MAX_RUNNING"
  array_job=$(sbatch --parsable --job-name=arbo-chunks --array="$indices" --chdir="$PWD" \
    --cpus-per-task="${ARBO_CPUS_PER_TASK:-1}" --output=../chunks/slurm-%A_%a.out "${extra[@]}" \
    "$here/chunk.sbatch" "$tool" "$size" "$program" "$@")
  array_job=${array_job%%;*}
  dependency=(--dependency="afterok:$array_job" --kill-on-invalid-dep=yes)
fi
merge_job=$(sbatch --parsable --job-name=arbo-merge "${dependency[@]}" --chdir="$PWD" \
  --output=../chunks/slurm-merge-%j.out "${extra[@]}" "$here/merge.sbatch" "$tool" "$size" "$program" "$@")
echo "$array_job ${merge_job%%;*}"
