#!/usr/bin/env bash
# Runs brinmoor and calverin on generated hard-case areas, every species and
# disease, the literal evaluation on one thread as the reference against the
# default evaluation on 1 and on several threads, and compares exit status,
# stdout, stderr and every output file byte for byte.
#
# Usage: run_differential.sh BRINMOOR CALVERIN MAKE_HARD_AREA
set -uo pipefail

brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
make_area=$(realpath "$3")
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT

failures=0
runs=0

# run_one TREE PROGRAM SPECIES DISEASE OUT [VAR=value...]: one run in a fresh copy of TREE.
run_one() {
  local tree=$1 program=$2 species=$3 disease=$4 out=$5
  shift 5
  rm -rf "$out"
  cp -a "$tree" "$out"
  (cd "$out/run" && env -u GSL_RNG_TYPE -u GSL_RNG_SEED -u ARBO_EVALUATION -u OMP_NUM_THREADS "$@" \
      "$program" -a hard -c europe -s "$species" -d "$disease" > "$out/stdout" 2> "$out/stderr")
  echo $? > "$out/status"
  rm -rf "$out/input_files"
}

# compare NAME REFERENCE CANDIDATE; an internal check that failed in either
# run (the muV a cell hands on against the reader's prediction) fails too.
compare() {
  runs=$((runs + 1))
  if ! diff -r "$2" "$3" > "$work/diff" 2>&1; then
    echo "FAIL $1"
    head -20 "$work/diff"
    failures=$((failures + 1))
  elif grep -q '^error: internal' "$2/stderr" "$3/stderr"; then
    echo "FAIL $1: $(grep -h -m 1 '^error: internal' "$2/stderr" "$3/stderr" | head -n 1)"
    failures=$((failures + 1))
  fi
}

for variant in hard nan_rows late_stop; do
  tree=$work/tree_$variant
  "$make_area" "$tree" "$variant" || { echo "FAIL make_hard_area $variant"; exit 1; }
  for program in "$brinmoor" "$calverin"; do
    name=$(basename "$program")
    for species in albopictus aegypti; do
      for disease in deng chik zika; do
        label="$variant $name $species $disease"
        run_one "$tree" "$program" $species $disease "$work/ref" ARBO_EVALUATION=literal OMP_NUM_THREADS=1
        run_one "$tree" "$program" $species $disease "$work/one" OMP_NUM_THREADS=1
        compare "$label: default vs literal evaluation" "$work/ref" "$work/one"
        run_one "$tree" "$program" $species $disease "$work/many" OMP_NUM_THREADS=4
        compare "$label: 4 threads vs 1" "$work/ref" "$work/many"
      done
    done
    # Other generators, and one GSL does not know (an error at the first suitable cell).
    for gsl in "GSL_RNG_TYPE=taus GSL_RNG_SEED=12345" "GSL_RNG_TYPE=no_such_generator"; do
      label="$variant $name albopictus deng $gsl"
      # shellcheck disable=SC2086
      run_one "$tree" "$program" albopictus deng "$work/ref" ARBO_EVALUATION=literal OMP_NUM_THREADS=1 $gsl
      # shellcheck disable=SC2086
      run_one "$tree" "$program" albopictus deng "$work/many" OMP_NUM_THREADS=3 $gsl
      compare "$label" "$work/ref" "$work/many"
    done
  done
done

if [ "$failures" -ne 0 ]; then
  echo "$failures of $runs comparisons differ"
  exit 1
fi
echo "all $runs comparisons identical"
