# Shared by the engine tests: building the two test projects, the whole runs
# they are checked against, and the byte-for-byte comparison.
#
# Project "season" (brinmoor) and project "density" (calverin), each with the
# areas "rich" (2500 cells, complete for albopictus) and "late" (700 cells,
# a stop near the end), the pairs albopictus/deng and aegypti/<disease>.
# Chunks of 97 cells put a boundary next to every kind of carried state.

chunk_size=97
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# make_projects WORK: WORK/season and WORK/density with their inputs.
make_projects() {
  local work=$1 make=$here/make_inputs.sh
  # brinmoor: 10 iterations for albopictus; an aegypti table of one line has
  # no iterations, so aegypti runs stop at their first suitable cell (late in
  # the "late" area).
  "$make" table "$work/season/input_files/albopictus_alpha_w_k_m.txt" 2001 100 3000
  "$make" table "$work/season/input_files/aegypti_alpha_w_k_m.txt" 1 100 3000
  "$make" area "$work/season" rich 2500 $chunk_size brinmoor mixed
  "$make" area "$work/season" late 700 $chunk_size brinmoor aegypti_late 660
  # calverin: 20 iterations for albopictus; aegypti's negative density_alpha
  # leaves many cells without a monthly mean above the floor, so the peak
  # months pass from cell to cell.
  "$make" table "$work/density/input_files/albopictus_alpha_w_k_m.txt" 4001 100 3000
  "$make" table "$work/density/input_files/aegypti_alpha_w_k_m.txt" 1001 -1500 -500
  "$make" area "$work/density" rich 2500 $chunk_size calverin mixed
  "$make" area "$work/density" late 700 $chunk_size calverin mixed 660
  local project species area
  for project in season density; do
    for species in albopictus aegypti; do
      for area in rich late; do mkdir -p "$work/$project/exp/$species/$area"; done
    done
    mkdir -p "$work/$project/run"
  done
}

# The runs of a project, one "program species area disease" a line.
project_runs() {
  local project=$1 program=brinmoor aegypti_disease=chik area
  [ "$project" = density ] && program=calverin aegypti_disease=zika
  for area in rich late; do
    echo "$program albopictus $area deng"
    echo "$program aegypti $area $aegypti_disease"
  done
}

# whole_runs WORK BIN: every run of both projects in one piece; what each
# leaves (outputs, stderr, status) goes to WORK/expected/<project>/...
whole_runs() {
  local work=$1 bin=$2 project program species area disease dir status
  for project in season density; do
    while read -r program species area disease; do
      dir=$work/expected/$project/$species/$area/${program}_$disease
      mkdir -p "$dir"
      status=0
      (cd "$work/$project/run" && "$bin/$program" -a "$area" -c europe -s "$species" -d "$disease") \
        2> "$dir/stderr" || status=$?
      echo "$status" > "$dir/status"
      mv "$work/$project/exp/$species/$area"/* "$dir/" 2>/dev/null || true
    done < <(project_runs "$project")
  done
}

# check_merged WORK LABEL SUCCEEDED: the merged outputs and log of every run
# equal the whole run's files byte for byte, and the engine reports the run as
# done exactly when the whole run ended with status 0. SUCCEEDED is a command
# called with "PROJECT PROGRAM SPECIES AREA DISEASE" that says whether it did.
# AREAS and SPECIES (default: both) limit the check to those runs.
check_merged() {
  local work=$1 label=$2 succeeded=$3 areas=${4:-rich late} species_list=${5:-albopictus aegypti}
  local project program species area disease expected out
  local file failures=0 done
  for project in season density; do
    while read -r program species area disease; do
      case " $areas " in *" $area "*) ;; *) continue ;; esac
      case " $species_list " in *" $species "*) ;; *) continue ;; esac
      expected=$work/expected/$project/$species/$area/${program}_$disease
      out=$work/$project/exp/$species/$area
      for file in "$expected"/*; do
        case $(basename "$file") in
          stderr) cmp -s "$file" "$out/${program}_$disease.log" ||
            { echo "FAIL $label: $project $program $species $area $disease: log differs from the whole run's stderr"; failures=$((failures + 1)); } ;;
          status) ;;
          *) cmp -s "$file" "$out/$(basename "$file")" ||
            { echo "FAIL $label: $project $program $species $area $disease: $(basename "$file") differs"; failures=$((failures + 1)); } ;;
        esac
      done
      done=0
      "$succeeded" "$project" "$program" "$species" "$area" "$disease" && done=1
      if [ "$(cat "$expected/status")" = 0 ] && [ $done = 0 ]; then
        echo "FAIL $label: $project $program $species $area $disease: the whole run succeeded, the merge did not"
        failures=$((failures + 1))
      elif [ "$(cat "$expected/status")" != 0 ] && [ $done = 1 ]; then
        echo "FAIL $label: $project $program $species $area $disease: the whole run stopped, yet the merge succeeded"
        failures=$((failures + 1))
      fi
    done < <(project_runs "$project")
  done
  return $((failures > 0))
}

# clear_outputs WORK [PROJECT...]: empties the exp/ trees (of both projects by
# default), so that only a merge can fill them.
clear_outputs() {
  local work=$1 project projects=(season density)
  shift
  [ $# -gt 0 ] && projects=("$@")
  for project in "${projects[@]}"; do find "$work/$project/exp" -type f -delete; done
}

# The chunk tree of a run below its project.
run_chunks_dir() {  # WORK PROJECT PROGRAM SPECIES AREA DISEASE
  echo "$1/$2/chunks/$4/$5/${3}_${6}_europe_$chunk_size"
}
