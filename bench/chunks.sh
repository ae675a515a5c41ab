#!/usr/bin/env bash
# Benchmark of chunked runs on a large area made from the example's 1000 cells
# (repeated; 42 % suitable), every figure a ratio measured in the same run:
#   - the index pass (`arbo-chunks count`, one sequential read of the area)
#     against reading the area once as a chunk did before the index (a chunk
#     of no cells at the area's end, without the index);
#   - a chunk's start-up (no cells written) at the area's start, middle and
#     end, with the index, in seconds and against the same without it;
#   - with BENCH_FULL=1: the total CPU of a chunked run (chunks of 10^4 and
#     10^5 cells, one thread each, BENCH_JOBS at a time) against the whole
#     run's (BENCH_JOBS threads), and that the merged files equal the whole
#     run's byte for byte.
# Not part of the tests: timings on a shared machine are noisy.
#
#   bench/chunks.sh [CELLS]     CELLS cells (default 1000000)
#
# Environment: BENCH_DIR keeps the work tree there (default: a temporary
# directory, removed afterwards); BENCH_PROGRAMS (default "calverin
# brinmoor"); BENCH_JOBS (default 6); BENCH_SIZES (default "10000 100000").
# The area takes about 140 bytes a cell on disk (1.4 GB at 10^7). Index,
# read and start-up figures are the fastest of BENCH_REPEAT runs (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
programs=${BENCH_PROGRAMS:-calverin brinmoor}
jobs=${BENCH_JOBS:-6}
sizes=${BENCH_SIZES:-10000 100000}

source bench/common.sh
bench_cells 1000000 "$@"
bench_build brinmoor calverin arbo-chunks make_example

bench_temporary_workdir

echo "building the area: $cells cells ..." >&2
"$bin/example/make_example" "$work/example" >/dev/null
tree=$work/tree
src=$work/example/input_files/europe_demo
mkdir -p "$tree/run" "$tree/input_files/big" "$tree/exp/albopictus/big"
cp "$work/example/input_files/albopictus_alpha_w_k_m.txt" "$tree/input_files/"
for kind in lm_clim_covariates wc_temp; do
  awk -v n="$cells" '{ line[NR] = $0 } END { for (k = 0; k < n; k++) print line[k % NR + 1] }' \
    "$src/${kind}_europe_demo.csv" >"$tree/input_files/big/${kind}_big.csv"
done
du -sh "$tree/input_files/big" >&2

# measure OUT COMMAND...: wall, user+system CPU and peak memory of a command.
measure() {
  local out=$1
  shift
  /usr/bin/time -f "%e %U %S %M" -o "$out" "$@" >/dev/null 2>>"$work/stderr.log"
}
# fastest OUT COMMAND...: measure, BENCH_REPEAT times (default 3), keeping the fastest.
fastest() {
  local out=$1 k
  shift
  measure "$out" "$@"
  for k in $(seq 2 "${BENCH_REPEAT:-3}"); do
    measure "$out.again" "$@"
    awk 'NR == FNR { a = $1; next } { exit !($1 < a) }' "$out" "$out.again" && mv "$out.again" "$out"
  done
  rm -f "$out.again"
}
wall() { awk '{ print $1 }' "$1"; }
cpu() { awk '{ print $2 + $3 }' "$1"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf (b > 0 ? "%.3f" : "n/a"), (b > 0 ? a / b : 0) }'; }

cd "$tree/run"
printf 'cells: %d\n' "$cells"
for program in $programs; do
  opts=(-a big -c europe -s albopictus -d deng)
  size=$(echo "$sizes" | awk '{ print $1 }')
  index=$tree/chunks/albopictus/big/${program}_$size.index
  # Reading the area once, as a chunk at its end did without the index.
  fastest "$work/read" env ARBO_FIRST_CELL="$cells" ARBO_CELL_COUNT=0 "$bin/$program" "${opts[@]}"
  fastest "$work/index" "$bin/arbo-chunks" index "$size" "$bin/$program" "${opts[@]}"
  printf '%s: index pass %.2f s wall, %s x reading the area once (%.2f s); index %s bytes\n' "$program" \
    "$(wall "$work/index")" "$(ratio "$(wall "$work/index")" "$(wall "$work/read")")" "$(wall "$work/read")" \
    "$(stat -c %s "$index")"
  for at in 0 $((cells / 2)) $(((cells - 1) / size * size)); do
    fastest "$work/start" env ARBO_FIRST_CELL=$at ARBO_CELL_COUNT=0 ARBO_CELL_INDEX="$index" "$bin/$program" "${opts[@]}"
    fastest "$work/plain" env ARBO_FIRST_CELL=$at ARBO_CELL_COUNT=0 "$bin/$program" "${opts[@]}"
    printf '%s: start-up at cell %d: %.2f s with the index, %.2f s without (%s x)\n' "$program" "$at" \
      "$(wall "$work/start")" "$(wall "$work/plain")" "$(ratio "$(wall "$work/start")" "$(wall "$work/plain")")"
  done
  [ "${BENCH_FULL:-0}" = 1 ] || continue
  rm -f ../exp/albopictus/big/*  # the start-ups' empty files
  measure "$work/whole" env OMP_NUM_THREADS="$jobs" "$bin/$program" "${opts[@]}"
  mkdir -p "$work/expected"
  mv ../exp/albopictus/big/* "$work/expected/"
  printf '%s: whole run %.0f s wall on %d threads, %.0f s CPU, peak %d kB\n' "$program" "$(wall "$work/whole")" \
    "$jobs" "$(cpu "$work/whole")" "$(awk '{ print $4 }' "$work/whole")"
  for size in $sizes; do
    n=$("$bin/arbo-chunks" count "$size" "$bin/$program" "${opts[@]}")
    measure "$work/chunked" sh -c "seq 0 $((n - 1)) | OMP_NUM_THREADS=1 xargs -P $jobs -I{} \
      '$bin/arbo-chunks' run $size {} '$bin/$program' ${opts[*]}"
    "$bin/arbo-chunks" merge --remove-chunks "$size" "$bin/$program" "${opts[@]}" 2>/dev/null || true
    same=identical
    for f in "$work"/expected/*; do cmp -s "$f" "../exp/albopictus/big/$(basename "$f")" || same="DIFFERENT ($(basename "$f"))"; done
    printf '%s: %d chunks of %d: %.0f s CPU, %s x the whole run; merged files %s\n' "$program" "$n" "$size" \
      "$(cpu "$work/chunked")" "$(ratio "$(cpu "$work/chunked")" "$(cpu "$work/whole")")" "$same"
    rm -rf "$tree/chunks/albopictus/big/${program}_deng_europe_$size"/[0-9]*
  done
  rm -f "$work"/expected/* ../exp/albopictus/big/*
done
