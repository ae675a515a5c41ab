#!/usr/bin/env bash
# Benchmark of both programs on a workload of warm suitable cells, with every
# figure given as a ratio to a yardstick measured in the same run:
#   - per suitable cell, against the "exp floor" (500 x 365 calls of libm's exp
#     on realistic arguments: what one suitable cell of brinmoor costs in exp
#     alone; 500 x 12 for calverin's twelve evaluation days);
#   - the speed-up at 2, 4, 8 and all threads against 1 thread (the thread count
#     is set with OMP_NUM_THREADS), checking that every thread count writes the
#     same files and stderr as 1 thread;
#   - the machine's own ceiling for those speed-ups: as many one-thread
#     processes as cores at once, each on its share of the cells (no shared
#     pipeline, only the shared processor, caches and memory);
#   - a sparse area (nine unsuitable cells after each suitable one) at 1 and
#     all threads: what handing cells between threads costs;
#   - the parameter table read against a plain block count of its lines, and
#     the reading of one cell against the exp floor.
# Not part of the tests: timings on a shared machine are noisy.
#
#   bench/run.sh [CELLS]      CELLS suitable cells (default 1000)
#
# Environment: BENCH_DIR keeps the work tree there (default: a temporary
# directory, removed afterwards); BENCH_THREADS overrides the thread counts
# (default "1 2 4 8 all"); BENCH_PROGRAMS chooses the programs (default
# "brinmoor calverin"); BENCH_REPEAT runs each case that often and keeps the
# fastest (default 2).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
cores=$(nproc)
threads=${BENCH_THREADS:-1 2 4 8 all}
programs=${BENCH_PROGRAMS:-brinmoor calverin}
repeat=${BENCH_REPEAT:-2}

source bench/common.sh
bench_cells 1000 "$@"
bench_build brinmoor calverin make_example bench_floors
bench_temporary_workdir

# --- workload -----------------------------------------------------------------------
# The example's 100000-line albopictus table (500 iterations) and its warm
# suitable cells, repeated until there are CELLS of them.
echo "building the workload: $cells warm suitable cells ..." >&2
bench_warm_cells
tree=$work/tree
mkdir -p "$tree/run" "$tree/input_files/bench" "$tree/input_files/empty" "$tree/exp/albopictus/bench" \
  "$tree/exp/albopictus/empty"
cp "$work/example/input_files/albopictus_alpha_w_k_m.txt" "$tree/input_files/"
warm=$(wc -l <"$work/warm.tsv")
bench_warm_area "$tree/input_files/bench" bench "$cells"
: >"$tree/input_files/empty/lm_clim_covariates_empty.csv"
# A sparse area: each cell of the workload followed by nine copies that the
# covariate 3 test sorts out (unsuitable climate), as on a map that is mostly sea or cold.
mkdir -p "$tree/input_files/sparse" "$tree/exp/albopictus/sparse"
awk -F'\t' 'BEGIN { OFS = "\t" } { print; $6 = 100; for (k = 0; k < 9; k++) print }' \
  "$tree/input_files/bench/lm_clim_covariates_bench.csv" >"$tree/input_files/sparse/lm_clim_covariates_sparse.csv"
awk '{ for (k = 0; k < 10; k++) print }' "$tree/input_files/bench/wc_temp_bench.csv" \
  >"$tree/input_files/sparse/wc_temp_sparse.csv"
: >"$tree/input_files/empty/wc_temp_empty.csv"

# --- yardsticks -------------------------------------------------------------------------
floors=$("$bin/bench/bench_floors" "$tree/input_files/albopictus_alpha_w_k_m.txt" \
  "$tree/input_files/bench/lm_clim_covariates_bench.csv" "$tree/input_files/bench/wc_temp_bench.csv")
value() { sed -n "s/^$1=//p" <<<"$floors"; }
exp365=$(value exp_floor_365_ms)
exp12=$(value exp_floor_12_ms)

# run PROGRAM AREA THREADS OUT: the fastest of BENCH_REPEAT runs.
run() {
  local best="" k
  for ((k = 0; k < repeat; k++)); do
    best=$(fastest "$(bench_run_once "$bin/$1" "${@:2}")" "$best")
  done
  echo "$best"
}

# slices N: N run trees, tree k holding the k-th of N contiguous slices of
# the workload's cells; their roots on stdout.
slices() {
  local n=$1 k root
  for ((k = 0; k < n; k++)); do
    root=$work/slices-$n/$k
    if [ ! -d "$root" ]; then
      mkdir -p "$root/run" "$root/input_files/bench" "$root/exp/albopictus/bench"
      ln -s "$tree/input_files/albopictus_alpha_w_k_m.txt" "$root/input_files/"
      for f in lm_clim_covariates wc_temp; do
        awk -v k="$k" -v n="$n" -v c="$cells" 'int((NR - 1) * n / c) == k' \
          "$tree/input_files/bench/${f}_bench.csv" >"$root/input_files/bench/${f}_bench.csv"
      done
    fi
    echo "$root"
  done
}

# processes PROGRAM N: wall ms of N one-thread runs at once, one per slice
# (the fastest of BENCH_REPEAT).
processes() {
  local program=$1 n=$2 best="" start end k root
  local roots=()
  mapfile -t roots < <(slices "$n")
  for ((k = 0; k < repeat; k++)); do
    start=$EPOCHREALTIME
    for root in "${roots[@]}"; do
      (cd "$root/run" && OMP_NUM_THREADS=1 "$bin/$program" -a bench -c europe -s albopictus -d deng \
        >/dev/null 2>&1) &
    done
    wait
    end=$EPOCHREALTIME
    best=$(fastest "$(ms_between "$start" "$end")" "$best")
  done
  echo "$best"
}

echo "machine: $cores cores (nproc), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1);" \
  "load average $(bench_load) before the runs"
echo "workload: $cells warm suitable cells ($warm distinct, from the example area), albopictus, deng, europe;"
echo "          table of $(value table_lines) lines = $(value table_iterations) iterations"
echo "exp floor: 500 x 365 exp calls = $exp365 ms, 500 x 12 = $exp12 ms"
echo "table read: $(value table_read_ms) ms = $(ratio "$(value table_read_ms)" "$(value line_count_floor_ms)") x a plain" \
  "block count of its lines ($(value line_count_floor_ms) ms)"
echo "cell read: $(value cell_read_us) us per cell = $(ratio "$(value cell_read_us)" "$(awk -v e="$exp365" \
  'BEGIN { print e * 1000 }')" %.5f) x the exp floor"

status=0
for program in $programs; do
  floor=$exp365 floor_name="500 x 365"
  [ "$program" = calverin ] && floor=$exp12 floor_name="500 x 12"
  startup=$(run "$program" empty 1 "$work/out-$program-empty")
  echo
  echo "$program (start-up with the table and no cell: $startup ms; exp floor of $floor_name calls)"
  printf '  %-8s %10s %12s %14s %9s  %s\n' threads "wall ms" "ms per cell" "x exp floor" speed-up "same files as 1 thread"
  single="" single_per_cell=""
  for t in $threads; do
    n=$t
    [ "$t" = all ] && n=$cores
    [ "$n" -le "$cores" ] || continue
    out=$work/out-$program-$n
    wall=$(run "$program" bench "$n" "$out")
    per_cell=$(awk -v w="$wall" -v s="$startup" -v c="$cells" 'BEGIN { printf "%.4f", (w - s) / c }')
    [ -n "$single" ] || { single=$wall; single_per_cell=$per_cell; }
    same=$(same_files "$work/out-$program-1" "$out") || status=1
    [ "$(cat "$out/status")" = 0 ] || { same="$same (exit status $(cat "$out/status"))"; status=1; }
    printf '  %-8s %10s %12s %14s %9s  %s\n' "$t" "$wall" "$per_cell" "$(ratio "$per_cell" "$floor")" \
      "$(ratio "$single" "$wall")" "$same"
  done
  ceiling=$(processes "$program" "$cores")
  echo "  ceiling: $cores one-thread processes at once, each on 1/$cores of the cells: $ceiling ms," \
    "speed-up $(ratio "$single" "$ceiling") (what this machine gives $cores threads at most now)"
  # One suitable cell in ten: nine cells that are only read (and sorted out) per simulated one.
  awk -v r="$(value cell_read_us)" -v c="$single_per_cell" 'BEGIN { if (c > 0)
    printf "  reading, with 1 cell in 10 suitable: %.2f%% of the one-thread run time\n", 100 * 10 * r / (10 * r + 1000 * c) }'
  sparse_one=$(run "$program" sparse 1 "$work/out-$program-sparse-1")
  sparse_all=$(run "$program" sparse "$cores" "$work/out-$program-sparse-$cores")
  same=$(same_files "$work/out-$program-sparse-1" "$work/out-$program-sparse-$cores") || status=1
  echo "  sparse area ($((cells * 10)) cells, 1 in 10 suitable): $sparse_one ms on 1 thread, $sparse_all ms on $cores," \
    "speed-up $(ratio "$sparse_one" "$sparse_all"); same files: $same"
done
echo
echo "load average $(bench_load) after the runs (other work on the machine lowers the speed-ups)"
exit $status
