#!/usr/bin/env bash
# Snakemake runs the chunked workflow locally on both test projects; every
# merged output and log must equal the whole run's, byte for byte, including
# the runs that stop. One chunk is killed on its first try (Snakemake runs it
# again), and a rerun after a lost chunk redoes that chunk and its merge only.
#
#   snakemake_chunked.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/workflow/engine_common.sh"

command -v snakemake >/dev/null 2>&1 || { echo "SKIP: snakemake is not installed (Debian: snakemake)"; exit 77; }
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
export CI=true  # Snakemake polls its jobs every second instead of every 10

make_projects "$work"
whole_runs "$work" "$build"
clear_outputs "$work"

# The programs as the workflow sees them; brinmoor's first try of the chunk
# starting at cell 194 is killed.
mkdir "$work/bin"
ln -s "$build/calverin" "$build/arbo-chunks" "$work/bin/"
cat > "$work/bin/brinmoor" <<WRAPPER
#!/usr/bin/env bash
if [ "\${ARBO_FIRST_CELL:-}" = $((2 * chunk_size)) ] && mkdir "$work/killed-once" 2>/dev/null; then kill -9 \$\$; fi
exec "$build/brinmoor" "\$@"
WRAPPER
chmod +x "$work/bin/brinmoor"

cores=$(nproc 2>/dev/null || echo 2)
[ "$cores" -gt 4 ] && cores=4
run_workflow() {  # PROJECT LOG
  # calverin chunks use two threads of the program's own.
  local program=brinmoor disease=chik threads=1
  [ "$1" = density ] && program=calverin disease=zika threads=2
  cat > "$work/$1.yaml" <<CONFIG
bin: $work/bin
chunk_size: $chunk_size
programs: [$program]
threads_per_chunk: $threads
retries: 1
areas: [rich, late]
pairs:
  - {species: albopictus, disease: deng}
  - {species: aegypti, disease: $disease}
CONFIG
  snakemake -s "$source_dir/workflow/Snakefile" --directory "$work/$1" --configfile "$work/$1.yaml" \
    --cores "$cores" --keep-going > "$2" 2>&1
}

merged_marker() {  # PROJECT PROGRAM SPECIES AREA DISEASE
  [ -e "$(run_chunks_dir "$work" "$@")/merged" ]
}

failures=0
started=$SECONDS
for project in season density; do
  # Some runs stop, as their whole runs do: the workflow fails.
  if run_workflow $project "$work/$project.log"; then
    echo "FAIL: the $project workflow succeeded although some of its runs stop"
    failures=$((failures + 1))
  fi
done
echo "workflows ran in $((SECONDS - started)) s"
[ -d "$work/killed-once" ] || { echo "FAIL: the chunk meant to be killed never ran"; failures=$((failures + 1)); }
check_merged "$work" "first run" merged_marker || failures=$((failures + 1))
# The workflow ends with every run's state, the stopped ones included.
grep -qx "albopictus/rich brinmoor deng europe, chunks of $chunk_size: 26 chunks: 26 done, 0 running, 0 failed, 0 missing; cells 2500 of 2500 done; merged" \
  "$work/season.log" || { echo "FAIL: the season workflow did not end with the run's status"; failures=$((failures + 1)); }
grep -q "^aegypti/late calverin zika europe, chunks of $chunk_size: 8 chunks (the run stops in chunk " "$work/density.log" ||
  { echo "FAIL: the density workflow did not end with the stopped run's status"; failures=$((failures + 1)); }

# A lost chunk: the rerun redoes it and the merge, and nothing else.
lost=$(run_chunks_dir "$work" density calverin aegypti rich zika)
rm "$lost/5/done" "$lost/merged"
stamps() { find "$work/density/chunks" -name done ! -path "$lost/5/*" -printf '%p %T@\n' | sort; }
before=$(stamps)
run_workflow density "$work/density-rerun.log"
[ -e "$lost/5/done" ] || { echo "FAIL: the rerun did not redo the lost chunk"; failures=$((failures + 1)); }
[ "$(stamps)" = "$before" ] || { echo "FAIL: the rerun redid chunks that were done"; failures=$((failures + 1)); }
check_merged "$work" "rerun" merged_marker || failures=$((failures + 1))

# Area files only touched, or rewritten with the same content, rerun no chunk
# (the chunks' input is the run's identity by content); an edit reruns the
# chunks of that area and no other.
all_stamps() { find "$work/density/chunks" -name done -printf '%p %T@\n' | sort; }
before=$(all_stamps)
touch "$work/density/input_files/rich/wc_temp_rich.csv"
covariates=$work/density/input_files/late/lm_clim_covariates_late.csv
cp "$covariates" "$work/same.csv" && cat "$work/same.csv" > "$covariates"
run_workflow density "$work/density-touched.log"
[ "$(all_stamps)" = "$before" ] || { echo "FAIL: touched area files reran chunks"; failures=$((failures + 1)); }
check_merged "$work" "after a touch" merged_marker || failures=$((failures + 1))
sed -i '5s/\t[0-9.-]*/\t1.5/2' "$work/density/input_files/late/wc_temp_late.csv"
run_workflow density "$work/density-edited.log"
redone=$(comm -3 <(echo "$before") <(all_stamps) | grep -c '/late/')
kept=$(comm -12 <(echo "$before") <(all_stamps) | grep -c '/late/')
[ "$kept" = 0 ] && [ "$redone" -gt 0 ] || { echo "FAIL: an edit of the late area kept $kept of its chunks"; failures=$((failures + 1)); }
[ "$(comm -12 <(echo "$before") <(all_stamps) | grep -c '/rich/')" = "$(echo "$before" | grep -c '/rich/')" ] ||
  { echo "FAIL: an edit of the late area reran chunks of the rich one"; failures=$((failures + 1)); }

if [ $failures -gt 0 ]; then
  for log in "$work"/*.log; do echo "--- end of $log"; tail -n 30 "$log"; done
  exit 1
fi
echo "snakemake: merged outputs equal the whole runs for $(cat "$work"/expected/*/*/*/*/status | wc -l) runs in $((SECONDS - started)) s"
