#!/usr/bin/env bash
# Cost of the opt-in extras (ARBO_DISTRIBUTIONS, ARBO_REGIONS, ARBO_RUN_RECORD),
# each figure a ratio of runs in this one invocation, the cases interleaved so
# that a change of load reaches all of them:
#   - per program, at 1 thread and at all threads (on four times the cells):
#     every extra alone and all three at once, against the same program with none;
#   - with BENCH_BASE=REV: the programs of that revision (git archive, built in
#     the work directory) against these with the extras off;
#   - the peak memory (maximum resident set) with all three on and off, on
#     the area four and sixteen times over (both beyond what the pipeline's
#     ring of waiting cells holds): it must not grow with the cells.
# Not part of the tests: timings on a shared machine are noisy.
#
#   bench/extras.sh [CELLS]      CELLS suitable cells (default 2000)
#
# Environment: BENCH_DIR keeps the work tree (default: a temporary directory);
# BENCH_REPEAT runs each case that often and keeps the fastest (default 5);
# BENCH_BASE a git revision to compare the extras-off runs with.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
repeat=${BENCH_REPEAT:-5}

source bench/common.sh
bench_cells 2000 "$@"
bench_build brinmoor calverin make_example
bench_temporary_workdir

# --- workload: the example's warm suitable cells, repeated (as bench/run.sh) ----------
bench_warm_cells
tree=$work/tree
# make_area NAME N: N cells of the workload, and a regions file of 50 regions
# in runs of 40 cells (as a row of a map crosses a few countries in turn).
make_area() {
  local name=$1 n=$2
  mkdir -p "$tree/exp/albopictus/$name"
  bench_warm_area "$tree/input_files/$name" "$name" "$n"
  awk -v n="$n" 'BEGIN { for (k = 0; k < n; k++) print int(k / 40) % 50 }' >"$work/regions-$name"
}
mkdir -p "$tree/run" "$tree/input_files"
cp "$work/example/input_files/albopictus_alpha_w_k_m.txt" "$tree/input_files/"
make_area bench "$cells"
make_area bench4 $((4 * cells))
make_area bench16 $((16 * cells))

# run_ms BIN PROGRAM AREA THREADS VAR=VALUE...: wall milliseconds of one run.
# Each run starts with the page cache written out (sync, untimed), as a run
# started long after the last one finds it: else emptying the last run's
# files, still being written back, and the run record's fsync, which on ext4
# waits for every output byte not yet on the disk, land on whichever case
# comes next (20 to 90 ms at random on a run of 200 ms).
run_ms() {
  local dir=$1 program=$2 area=$3 threads=$4 start end
  shift 4
  sync
  start=$EPOCHREALTIME
  (cd "$tree/run" && env OMP_NUM_THREADS="$threads" "$@" "$dir/$program" -a "$area" -c europe -s albopictus \
    -d deng 2>/dev/null)
  end=$EPOCHREALTIME
  ms_between "$start" "$end"
}

record=$work/record.json
case_env() {
  case $1 in
    none | base) ;;
    distributions) echo ARBO_DISTRIBUTIONS=1 ;;
    regions) echo "ARBO_REGIONS=$work/regions-$2" ;;
    record) echo "ARBO_RUN_RECORD=$record" ;;
    all) echo ARBO_DISTRIBUTIONS=1 "ARBO_REGIONS=$work/regions-$2" "ARBO_RUN_RECORD=$record" ;;
  esac
}

base_bin=""
if [ -n "${BENCH_BASE:-}" ]; then
  bench_build_revision "$BENCH_BASE" "$work/base"
  base_bin=$work/base
fi

echo "machine: $(nproc) cores, load average $(bench_load) before the runs"
echo "workload: $cells warm suitable cells, 500 iterations, albopictus deng europe; 50 regions in runs of 40 cells"
cases="none distributions regions record all"
[ -n "$base_bin" ] && cases="base $cases"
# All threads on four times the cells, so that a run lasts about as long as
# on one thread and its fixed costs weigh alike.
for program in brinmoor calverin; do
  for threads in 1 "$(nproc)"; do
    area=bench
    [ "$threads" != 1 ] && area=bench4
    declare -A best=()
    for ((k = 0; k < repeat; k++)); do
      for c in $cases; do
        [ "$program" = calverin ] && [ "$c" = regions ] && continue
        dir=$bin
        [ "$c" = base ] && dir=$base_bin
        # shellcheck disable=SC2046
        ms=$(run_ms "$dir" "$program" $area "$threads" $(case_env "$c" $area))
        best[$c]=$(fastest "$ms" "${best[$c]:-}")
      done
    done
    line="$program, $threads thread(s), $(wc -l <"$work/regions-$area") cells: none ${best[none]} ms"
    for c in $cases; do
      [ "$c" = none ] || [ -z "${best[$c]:-}" ] && continue
      line+="; $c $(awk -v a="${best[$c]}" -v b="${best[none]}" 'BEGIN { printf "%.3f", a / b }') x"
    done
    echo "$line"
    unset best
  done
done

# Peak memory with all three on and off, on 4 and 16 times the cells.
for program in brinmoor calverin; do
  for area in bench4 bench16; do
    # shellcheck disable=SC2046
    kb=$(cd "$tree/run" && env $(case_env all $area) /usr/bin/time -f %M "$bin/$program" -a $area -c europe \
      -s albopictus -d deng 2>&1 >/dev/null | tail -n 1)
    # shellcheck disable=SC2046
    off=$(cd "$tree/run" && /usr/bin/time -f %M "$bin/$program" -a $area -c europe -s albopictus -d deng 2>&1 \
      >/dev/null | tail -n 1)
    echo "$program peak memory, $area ($(wc -l <"$work/regions-$area") cells): all extras $kb kB, none $off kB"
  done
done
