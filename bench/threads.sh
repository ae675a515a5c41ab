#!/usr/bin/env bash
# Threads against processes, both measured in this one run: N threads of one
# run over the cells against N one-thread runs at once, each on a slice of the
# same cells (ARBO_FIRST_CELL/ARBO_CELL_COUNT, as chunks run), for both
# programs on 3000 and 30000 warm suitable cells; first as the machine is,
# then with half of its cores kept busy by busy loops this script starts and
# stops (what a shared server, a loaded CI runner or an oversubscribed node
# gives). The figure that counts is threads / processes: the speed of the
# pipeline against what the machine gives the same number of independent
# processes under the same load. Each line also gives the load average
# measured just before it, and cells per second, which must not fall as
# threads are added. Every thread count is checked to write the same files
# and stderr as one thread. Not part of the tests.
#
#   bench/threads.sh
#
# Environment: BENCH_CELLS (default "3000 30000"), BENCH_THREADS (default
# "4 8 all"), BENCH_PROGRAMS (default "brinmoor calverin"), BENCH_REPEAT
# (default 2: each side that often, alternating, the fastest kept),
# BENCH_LOADS (default "quiet loaded"), BENCH_DIR (keep the work tree there).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
cores=$(nproc)
cell_counts=${BENCH_CELLS:-3000 30000}
threads=${BENCH_THREADS:-4 8 all}
programs=${BENCH_PROGRAMS:-brinmoor calverin}
repeat=${BENCH_REPEAT:-2}
loads=${BENCH_LOADS:-quiet loaded}

source bench/common.sh
bench_build brinmoor calverin make_example

bench_workdir
busy=()
stop_busy() {
  local pid
  for pid in "${busy[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${busy[@]}"; do wait "$pid" 2>/dev/null || true; done
  busy=()
}
cleanup() {
  stop_busy
  if bench_work_is_temporary; then rm -rf "$work"; fi
}
trap cleanup EXIT

# --- workload: the example's 100000-line table and its warm suitable cells ---------
bench_warm_cells

# area CELLS: the input tree of CELLS warm cells, made once; its root on stdout.
area() {
  local n=$1 root=$work/area-$1
  if [ ! -d "$root" ]; then
    bench_warm_area "$root/input_files/bench" bench "$n"
    cp "$work/example/input_files/albopictus_alpha_w_k_m.txt" "$root/input_files/"
  fi
  echo "$root"
}

# run_tree AREA K: a run tree whose inputs are the area's own files (links),
# with outputs of its own, so that runs at once never share an output.
run_tree() {
  local root=$work/run-$(basename "$1")-$2
  if [ ! -d "$root" ]; then
    mkdir -p "$root/run" "$root/exp/albopictus/bench"
    ln -s "$1/input_files" "$root/input_files"
  fi
  echo "$root"
}

now_ms() { awk -v t="$EPOCHREALTIME" 'BEGIN { printf "%.1f", t * 1000 }'; }
load() { cut -d' ' -f1 /proc/loadavg; }

# threaded PROGRAM AREA N OUT: wall ms of one run on N threads; files kept in OUT.
threaded() {
  local program=$1 root status=0 start
  root=$(run_tree "$2" 0)
  start=$(now_ms)
  (cd "$root/run" && OMP_NUM_THREADS=$3 "$bin/$program" -a bench -c europe -s albopictus -d deng \
    2>"$root/stderr") || status=$?
  awk -v s="$start" -v e="$(now_ms)" 'BEGIN { printf "%.1f", e - s }'
  rm -rf "$4" && mkdir -p "$4"
  echo "$status" >"$4/status"
  cp "$root/stderr" "$root/exp/albopictus/bench"/* "$4/"
}

# processes PROGRAM AREA N CELLS: wall ms of N one-thread runs at once, run k
# on the k-th of N contiguous slices of the cells.
processes() {
  local program=$1 n=$3 cells=$4 k first count start root
  start=$(now_ms)
  for ((k = 0; k < n; k++)); do
    first=$((k * cells / n))
    count=$(((k + 1) * cells / n - first))
    root=$(run_tree "$2" $((k + 1)))
    (cd "$root/run" && OMP_NUM_THREADS=1 ARBO_FIRST_CELL=$first ARBO_CELL_COUNT=$count \
      "$bin/$program" -a bench -c europe -s albopictus -d deng >/dev/null 2>&1) &
  done
  wait
  awk -v s="$start" -v e="$(now_ms)" 'BEGIN { printf "%.1f", e - s }'
}

echo "machine: $cores cores (nproc), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
echo "uptime before the runs: $(uptime)"
echo "threads / processes: the speed of N threads against N one-thread processes on slices, same load"
status=0
for state in $loads; do
  stop_busy
  if [ "$state" = loaded ]; then
    for ((k = 0; k < cores / 2; k++)); do
      (while :; do :; done) &
      busy+=($!)
    done
    sleep 2
    echo
    echo "loaded: ${#busy[@]} busy loops started by this script (half of the $cores cores)"
  else
    echo
    echo "quiet: no load of this script's own (others' work on the machine shows in the load average)"
  fi
  for program in $programs; do
    for cells in $cell_counts; do
      root=$(area "$cells")
      echo "  $program, $cells cells"
      printf '    %-8s %10s %12s %10s %11s %8s  %s\n' threads "threads ms" "processes ms" "thr/proc" \
        "cells/s" "load" "same files as 1 thread"
      base=$work/out-$state-$program-$cells-1
      threaded "$program" "$root" 1 "$base" >/dev/null
      previous=0
      for t in $threads; do
        n=$t
        [ "$t" = all ] && n=$cores
        [ "$n" -le "$cores" ] || continue
        before=$(load)
        best_t="" best_p=""
        for ((r = 0; r < repeat; r++)); do
          best_t=$(fastest "$(threaded "$program" "$root" "$n" "$work/out-$state-$program-$cells-$n")" "$best_t")
          best_p=$(fastest "$(processes "$program" "$root" "$n" "$cells")" "$best_p")
        done
        same=$(same_files "$base" "$work/out-$state-$program-$cells-$n") || status=1
        rate=$(awk -v c="$cells" -v ms="$best_t" 'BEGIN { printf "%.0f", c * 1000 / ms }')
        note=""
        [ "$rate" -ge "$previous" ] || note=" (fewer cells/s than with fewer threads)"
        previous=$rate
        printf '    %-8s %10s %12s %10s %11s %8s  %s%s\n' "$n" "$best_t" "$best_p" "$(ratio "$best_p" "$best_t")" \
          "$rate" "$before" "$same" "$note"
      done
    done
  done
done
stop_busy
echo
echo "uptime after the runs: $(uptime)"
exit $status
