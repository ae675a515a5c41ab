#!/usr/bin/env bash
# Submits a chunked run to SLURM as job arrays (a task per chunk; one array per
# MaxArraySize chunks, since an array's indices must stay below it) and a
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
#   ARBO_REMOVE_CHUNKS  1: the merge removes the chunk outputs after success (records stay)
# Prints the array job ids, comma-separated (or "none" when no chunk is left),
# and the merge job id.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
# The usage is the comment block at the top, up to its first line of code.
usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0" >&2; }
[ $# -ge 2 ] || { usage; exit 2; }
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

# The largest array index SLURM takes is MaxArraySize - 1.
max_array=$(scontrol show config 2>/dev/null | awk '$1 == "MaxArraySize" { print $3 }')
case "$max_array" in '' | *[!0-9]*) max_array=1001 ;; esac

mkdir -p ../chunks  # sbatch writes the tasks' logs there and creates no directory
missing=$("$tool" missing "$size" "$program" "$@")
arrays=()
dependency=()
# Chunks base .. base + max_array - 1 go to one array, as indices from 0; its
# tasks add the base back.
for base in $([ -z "$missing" ] || awk -v m="$max_array" '{ print int($1 / m) * m }' <<< "$missing" | uniq); do
  indices=$(awk -v b="$base" -v m="$max_array" '$1 >= b && $1 < b + m { print $1 - b }' <<< "$missing" | ranges)
  [ -n "${ARBO_MAX_RUNNING:-}" ] && indices+="%$ARBO_MAX_RUNNING"
  job=$(sbatch --parsable --job-name=arbo-chunks --array="$indices" --chdir="$PWD" \
    --cpus-per-task="${ARBO_CPUS_PER_TASK:-1}" --output=../chunks/slurm-%A_%a.out "${extra[@]}" \
    "$here/chunk.sbatch" "$base" "$tool" "$size" "$program" "$@")
  arrays+=("${job%%;*}")
done
if [ ${#arrays[@]} -gt 0 ]; then
  dependency=(--dependency="afterok:$(IFS=:; echo "${arrays[*]}")" --kill-on-invalid-dep=yes)
fi
remove=()
[ "${ARBO_REMOVE_CHUNKS:-0}" = 1 ] && remove=(--remove-chunks)
merge_job=$(sbatch --parsable --job-name=arbo-merge "${dependency[@]}" --chdir="$PWD" \
  --output=../chunks/slurm-merge-%j.out "${extra[@]}" "$here/merge.sbatch" "$tool" "${remove[@]}" "$size" "$program" "$@")
array_jobs=none
[ ${#arrays[@]} -gt 0 ] && array_jobs=$(IFS=,; echo "${arrays[*]}")
echo "$array_jobs ${merge_job%%;*}"
