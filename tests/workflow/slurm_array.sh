#!/usr/bin/env bash
# A single-node SLURM cluster of its own runs every run of both test projects
# through the job-array script (a task per chunk, a merge job after them with
# afterok); every merged output and log must equal the whole run's, byte for
# byte. Then a lost chunk is resubmitted alone by the same script, and the
# Snakemake workflow runs one project again through its SLURM profile.
#
#   slurm_array.sh BUILD_DIR SOURCE_DIR
# Exits 77 (skipped) when SLURM cannot run on this machine, saying why.
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/workflow/engine_common.sh"
source "$source_dir/tests/workflow/slurm_local.sh"
submit=$source_dir/workflow/slurm/submit.sh

work=$(mktemp -d)
chmod 0755 "$work"  # munged needs every directory above its socket searchable
trap '[ "$BASHPID" = "$$" ] || exit; slurm_stop; rm -rf "$work"' EXIT
cpus=$(nproc 2>/dev/null || echo 2)
[ "$cpus" -gt 4 ] && cpus=4
started=$SECONDS
slurm_start "$work/slurm" "$cpus" || exit $?
echo "SLURM came up in $((SECONDS - started)) s"

make_projects "$work"
whole_runs "$work" "$build"
clear_outputs "$work"

declare -A merge_job
submit_run() {  # PROJECT PROGRAM SPECIES AREA DISEASE
  local jobs cpus_per_task=1
  # calverin tasks use two CPUs through the program's own threads.
  [ "$2" = calverin ] && [ "$cpus" -ge 2 ] && cpus_per_task=2
  jobs=$(cd "$work/$1/run" && ARBO_CPUS_PER_TASK=$cpus_per_task "$submit" $chunk_size "$build/$2" \
    -a "$4" -c europe -s "$3" -d "$5") || return 1
  merge_job["$1 $2 $3 $4 $5"]=${jobs#* }
  echo "${jobs% *}"
}

job_state() {
  scontrol show job -o "$1" 2>/dev/null | sed -n 's/.*JobState=\([A-Z_]*\).*/\1/p'
}

# Waits until none of the given jobs is pending or running.
wait_for_jobs() {
  local deadline=$((SECONDS + 600)) job busy
  while [ $SECONDS -lt $deadline ]; do
    busy=0
    for job in "$@"; do
      case $(job_state "$job") in PENDING | RUNNING | CONFIGURING | COMPLETING) busy=1 ;; esac
    done
    [ $busy = 0 ] && return 0
    sleep 1
  done
  echo "FAIL: jobs still running after 600 s"
  squeue
  return 1
}

merge_completed() {  # PROJECT PROGRAM SPECIES AREA DISEASE
  [ "$(job_state "${merge_job["$*"]}")" = COMPLETED ]
}

failures=0
started=$SECONDS
for project in season density; do
  while read -r program species area disease; do
    submit_run $project "$program" "$species" "$area" "$disease" > /dev/null || failures=$((failures + 1))
  done < <(project_runs $project)
done
wait_for_jobs "${merge_job[@]}" || failures=$((failures + 1))
echo "job arrays and merges ran in $((SECONDS - started)) s"
check_merged "$work" "job arrays" merge_completed || failures=$((failures + 1))
# Each merge job's output ends with its run's state.
view=$(tail -n 1 "$work/season/chunks/slurm-merge-${merge_job["season brinmoor albopictus rich deng"]}.out")
[ "$view" = "albopictus/rich brinmoor deng europe, chunks of $chunk_size: 26 chunks: 26 done, 0 running, 0 failed, 0 missing; cells 2500 of 2500 done; merged" ] ||
  { echo "FAIL: the merge job did not end with the run's status: $view"; failures=$((failures + 1)); }
echo "status at the end of a merge job on SLURM:"
for log in "$work"/*/chunks/slurm-merge-*.out; do grep -h ', chunks of ' "$log"; done | sort

# A lost chunk: the same submission sends that chunk alone.
lost=$(run_chunks_dir "$work" density calverin aegypti rich zika)
rm "$lost/3/done"
array=$(submit_run density calverin aegypti rich zika)
tasks=$(squeue -h -r -j "$array" -o '%K' 2>/dev/null; scontrol show job -o "$array" | grep -o 'ArrayTaskId=[0-9-]*' | sort -u)
wait_for_jobs "${merge_job["density calverin aegypti rich zika"]}" || failures=$((failures + 1))
case "$tasks" in *"ArrayTaskId=3"*) ;; *) echo "FAIL: the resubmission did not send chunk 3 alone: $tasks"; failures=$((failures + 1)) ;; esac
[ "$(scontrol show job -o "$array" | wc -l)" = 1 ] || { echo "FAIL: the resubmission sent more than the lost chunk"; failures=$((failures + 1)); }
check_merged "$work" "resubmission" merge_completed || failures=$((failures + 1))

# ARBO_MAX_RUNNING=1 over three arrays (44 chunks of 16, arrays of 20): the
# arrays wait for each other, and no two tasks ever run at once.
mkdir -p "$work/limited"
ln -sf "$build/arbo-chunks" "$work/limited/"
cat > "$work/limited/brinmoor" <<WRAPPER
#!/usr/bin/env bash
mkdir "$work/one-task" 2>/dev/null || touch "$work/overlap"
status=0
"$build/brinmoor" "\$@" || status=\$?
rmdir "$work/one-task" 2>/dev/null
exit \$status
WRAPPER
chmod +x "$work/limited/brinmoor"
rm -rf "$work/season/chunks/albopictus/late"
jobs=$(cd "$work/season/run" && ARBO_MAX_RUNNING=1 "$submit" 16 "$work/limited/brinmoor" -a late -c europe -s albopictus -d deng)
IFS=, read -r -a limited <<< "${jobs% *}"
if [ ${#limited[@]} != 3 ]; then
  echo "FAIL: 44 chunks made ${#limited[@]} arrays, not 3"; failures=$((failures + 1))
else
  for k in 1 2; do
    scontrol show job -o "${limited[$k]}" | head -n 1 | grep -q "Dependency=afterany:${limited[$((k - 1))]}" ||
      { echo "FAIL: array $k does not wait for array $((k - 1)) under ARBO_MAX_RUNNING"; failures=$((failures + 1)); }
  done
fi
wait_for_jobs "${jobs#* }" || failures=$((failures + 1))
[ ! -e "$work/overlap" ] || { echo "FAIL: two tasks ran at once under ARBO_MAX_RUNNING=1"; failures=$((failures + 1)); }
[ "$(job_state "${jobs#* }")" = COMPLETED ] || { echo "FAIL: the limited run's merge did not complete"; failures=$((failures + 1)); }
for f in "$work/expected/season/albopictus/late/brinmoor_deng"/*.txt; do
  cmp -s "$f" "$work/season/exp/albopictus/late/$(basename "$f")" ||
    { echo "FAIL: the limited run: $(basename "$f") differs"; failures=$((failures + 1)); }
done

# Snakemake on the same cluster through the profile in the repository: the
# late area of the season project again, from scratch.
clear_outputs "$work" season
rm -rf "$work/season/chunks"
cat > "$work/season.yaml" <<CONFIG
bin: $build
chunk_size: $chunk_size
programs: [brinmoor]
areas: [late]
pairs:
  - {species: albopictus, disease: deng}
  - {species: aegypti, disease: chik}
CONFIG
snakemake_started=$SECONDS
# Snakemake 7 takes the profile of cluster keys; 8 and later the executor
# plugin's, which needs the plugin installed.
profile=slurm
snakemake_major=$(snakemake --version 2>/dev/null | cut -d. -f1)
if [ "${snakemake_major:-0}" -ge 8 ]; then
  profile=slurm-executor
  /usr/bin/python3 -c 'import snakemake_executor_plugin_slurm' 2>/dev/null ||
    { echo "SKIP: Snakemake $(snakemake --version) needs snakemake-executor-plugin-slurm for SLURM"; exit $((failures > 0 ? 1 : 77)); }
fi
echo "snakemake $(snakemake --version) on SLURM through workflow/profiles/$profile"
if CI=true snakemake -s "$source_dir/workflow/Snakefile" --directory "$work/season" --configfile "$work/season.yaml" \
    --profile "$source_dir/workflow/profiles/$profile" --jobs 8 --keep-going > "$work/snakemake-slurm.log" 2>&1; then
  echo "FAIL: the season workflow on SLURM succeeded although some of its runs stop"
  failures=$((failures + 1))
fi
echo "snakemake on SLURM ran in $((SECONDS - snakemake_started)) s"
merged_marker() {  # PROJECT PROGRAM SPECIES AREA DISEASE
  [ "$1" = density ] && { merge_completed "$@"; return; }  # still the job arrays' result
  [ -e "$(run_chunks_dir "$work" "$@")/merged" ]
}
check_merged "$work" "snakemake on SLURM" merged_marker late || failures=$((failures + 1))

if [ $failures -gt 0 ]; then
  tail -n 30 "$work/snakemake-slurm.log"
  tail -n 20 "$work/slurm/slurmctld.log"
  for log in "$work"/*/chunks/slurm-*.out; do [ -s "$log" ] && { echo "--- $log"; tail -n 5 "$log"; }; done
  exit 1
fi
echo "slurm: merged outputs equal the whole runs in $((SECONDS - started)) s"
