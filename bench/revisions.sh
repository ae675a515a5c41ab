#!/usr/bin/env bash
# The programs of other git revisions against this tree's, on bench/run.sh's
# workload (the example's warm suitable cells, 500 iterations, albopictus,
# deng, europe), for brinmoor and calverin at 1 thread and at all threads.
# The revisions' runs are interleaved, one of each in turn (the order reversed
# every other round), so that a change of load on a shared machine reaches all
# of them alike; each figure is the fastest of BENCH_REPEAT and is given as a
# ratio to this tree's run measured in the same rounds. Every revision's files
# and stderr are checked to be this tree's, byte for byte. Not part of the
# tests: timings on a shared machine are noisy.
#
#   bench/revisions.sh REV...      e.g. bench/revisions.sh HEAD~20 v1
#
# Environment: BENCH_CELLS (default 1000; all threads run four times as many,
# so that a run lasts about as long as on one thread), BENCH_THREADS (default
# "1 all"), BENCH_PROGRAMS (default "brinmoor calverin"), BENCH_REPEAT
# (default 5), BENCH_DIR (keep the work tree there).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
[ $# -gt 0 ] || { echo "usage: bench/revisions.sh REV..." >&2; exit 2; }
cores=$(nproc)
threads=${BENCH_THREADS:-1 all}
programs=${BENCH_PROGRAMS:-brinmoor calverin}
repeat=${BENCH_REPEAT:-5}

source bench/common.sh
cells=${BENCH_CELLS:-1000}
case "$cells" in '' | *[!0-9]*) echo "BENCH_CELLS: a whole number of cells, not '$cells'" >&2; exit 2 ;; esac
bench_build brinmoor calverin make_example
bench_temporary_workdir

names=(here)
dirs=("$bin")
for rev in "$@"; do
  commit=$(git rev-parse --short "$rev^{commit}")
  dirs+=("$work/rev-${#dirs[@]}")
  names+=("$rev ($commit)")
  bench_build_revision "$commit" "${dirs[-1]}"
done

bench_warm_cells
tree=$work/tree
mkdir -p "$tree/run" "$tree/input_files" "$tree/exp/albopictus/bench" "$tree/exp/albopictus/bench4"
cp "$work/example/input_files/albopictus_alpha_w_k_m.txt" "$tree/input_files/"
bench_warm_area "$tree/input_files/bench" bench "$cells"
bench_warm_area "$tree/input_files/bench4" bench4 $((4 * cells))

echo "machine: $cores cores (nproc), $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1);" \
  "load average $(bench_load) before the runs"
echo "workload: $cells warm suitable cells on 1 thread, $((4 * cells)) on more; albopictus, deng, europe;" \
  "fastest of $repeat interleaved rounds"
for ((k = 1; k < ${#names[@]}; k++)); do echo "revision $k: ${names[k]}"; done
status=0
for program in $programs; do
  for t in $threads; do
    n=$t
    [ "$t" = all ] && n=$cores
    area=bench
    [ "$n" = 1 ] || area=bench4
    declare -A best=()
    for ((r = 0; r < repeat; r++)); do
      order=$(seq 0 $((${#names[@]} - 1)))
      [ $((r % 2)) = 1 ] && order=$(seq $((${#names[@]} - 1)) -1 0)
      for k in $order; do
        best[$k]=$(fastest "$(bench_run_once "${dirs[k]}/$program" "$area" "$n" "$work/out-$k")" "${best[$k]:-}")
      done
    done
    line="$program, $n thread(s), $(wc -l <"$tree/input_files/$area/wc_temp_$area.csv") cells: here ${best[0]} ms"
    for ((k = 1; k < ${#names[@]}; k++)); do
      same=$(same_files "$work/out-0" "$work/out-$k") || status=1
      line+="; revision $k ${best[$k]} ms = $(ratio "${best[$k]}" "${best[0]}" %.3f) x here (same files: $same)"
    done
    echo "$line"
    unset best
  done
done
echo "load average $(bench_load) after the runs"
exit $status
