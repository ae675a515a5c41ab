# What the benchmark scripts share: the programs' build, the work directory,
# the workloads (the example's warm cells, the synthetic continental project),
# timing, ratios and the stage timer. Sourced from the repository's root, after
# `repo` is set.

# bench_cells DEFAULT [CELLS]: sets `cells` to CELLS (default DEFAULT), a whole
# number, or says the script's usage and ends it.
bench_cells() {
  cells=${2:-$1}
  case "$cells" in '' | *[!0-9]*) echo "usage: bench/$(basename "$0") [CELLS]" >&2; exit 2 ;; esac
}

# bench_jobs: the build's jobs, BENCH_BUILD_JOBS or at most 6 (the machine may be shared).
bench_jobs() {
  local cores
  cores=$(nproc)
  echo "${BENCH_BUILD_JOBS:-$(( cores < 6 ? cores : 6 ))}"
}

# bench_build TARGET...: builds the targets in build-programs/ and sets `bin` to
# that directory.
bench_build() {
  echo "building (preset programs, build-programs/) ..." >&2
  cmake --preset programs >/dev/null
  cmake --build --preset programs -j "$(bench_jobs)" --target "$@" >/dev/null
  bin=$repo/build-programs
}

# bench_build_revision REV DIR: the programs of git revision REV (its tree as
# committed, built in Release as the programs preset does) in DIR. A DIR kept
# (BENCH_DIR) from another revision is built anew: the archive's files carry
# their commit's times, older than the objects of the other revision.
bench_build_revision() {
  local commit
  commit=$(git -C "$repo" rev-parse "$1^{commit}")
  [ "$(cat "$2/bench-revision" 2>/dev/null)" = "$commit" ] || rm -rf "$2"
  echo "building $1 in $2 ..." >&2
  rm -rf "$2-src" && mkdir -p "$2-src"
  git -C "$repo" archive "$commit" | tar -x -C "$2-src"
  cmake -S "$2-src" -B "$2" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF >/dev/null
  cmake --build "$2" -j "$(bench_jobs)" --target brinmoor calverin >/dev/null
  echo "$commit" >"$2/bench-revision"
}

# bench_workdir: sets `work` to BENCH_DIR (kept afterwards) or to a new
# temporary directory, which the caller removes (see bench_work_is_temporary).
bench_workdir() {
  if [ -n "${BENCH_DIR:-}" ]; then
    work=$BENCH_DIR
    mkdir -p "$work"
  else
    work=$(mktemp -d)
  fi
}

bench_work_is_temporary() { [ -z "${BENCH_DIR:-}" ]; }

# bench_temporary_workdir: bench_workdir, and a temporary one removed when the
# script ends (not when one of its subshells does).
bench_temporary_workdir() {
  bench_workdir
  if bench_work_is_temporary; then trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT; fi
}

# bench_warm_cells: the example in $work/example and its warm suitable cells
# (no nan, covariate 3 above 200, more than 10 people, a month above 24
# degrees) in $work/warm.tsv, a line each: nine covariates, then twelve
# monthly means, tab-separated. Needs `bin` and `work`.
bench_warm_cells() {
  local src=$work/example/input_files/europe_demo
  "$bin/example/make_example" "$work/example" >/dev/null
  paste "$src/lm_clim_covariates_europe_demo.csv" "$src/wc_temp_europe_demo.csv" | awk -F'\t' '
    { for (i = 1; i <= 21; i++) if ($i == "nan") next
      warmest = -1000; for (i = 10; i <= 21; i++) if ($i + 0 > warmest) warmest = $i + 0
      if ($6 + 0 > 200 && $9 + 0 > 10 && warmest > 24) print }' >"$work/warm.tsv"
  [ -s "$work/warm.tsv" ] || { echo "no warm suitable cell in the example" >&2; exit 1; }
}

# bench_warm_area DIR NAME N: the area NAME of N cells in DIR (its covariates
# and temperatures files), the warm cells repeated in their order.
bench_warm_area() {
  mkdir -p "$1"
  awk -F'\t' -v n="$3" -v cov="$1/lm_clim_covariates_$2.csv" -v temp="$1/wc_temp_$2.csv" '
    { line[NR] = $0 }
    END { for (k = 0; k < n; k++) { split(line[k % NR + 1], f, "\t")
            c = f[1]; for (i = 2; i <= 9; i++) c = c "\t" f[i]; print c > cov
            t = f[10]; for (i = 11; i <= 21; i++) t = t "\t" f[i]; print t > temp } }' "$work/warm.tsv"
}

# bench_run_once PROGRAM AREA THREADS OUT: wall ms of one run of the program
# `PROGRAM` (a path) on AREA (albopictus, deng, europe) in the run tree $tree
# on THREADS threads; its status, stderr and outputs kept in OUT.
bench_run_once() {
  local program=$1 area=$2 n=$3 out=$4 start end status=0
  rm -rf "$out" && mkdir -p "$out"
  start=$EPOCHREALTIME
  (cd "$tree/run" && OMP_NUM_THREADS=$n "$program" -a "$area" -c europe -s albopictus -d deng \
    2>"$out/stderr") || status=$?
  end=$EPOCHREALTIME
  echo "$status" >"$out/status"
  cp "$tree/exp/albopictus/$area"/* "$out/" 2>/dev/null || true
  ms_between "$start" "$end"
}

# ms_between START END: the milliseconds between two $EPOCHREALTIME readings.
ms_between() { awk -v s="$1" -v e="$2" 'BEGIN { printf "%.1f", (e - s) * 1000 }'; }

# fastest A [B]: the smaller of two millisecond figures (A alone when B is empty).
fastest() { awk -v a="$1" -v b="${2:-$1}" 'BEGIN { printf "%.1f", a < b ? a : b }'; }

# ratio A B [FORMAT]: A / B (printf FORMAT, default %.2f), "-" when B is not positive.
ratio() { awk -v a="$1" -v b="$2" -v f="${3:-%.2f}" 'BEGIN { if (b > 0) printf f, a / b; else printf "-" }'; }

# same_files A B: "yes" when every file of run A (outputs, stderr, status) is
# the same in run B; else names the first that differs and fails.
same_files() {
  local f
  for f in "$1"/*; do
    cmp -s "$f" "$2/$(basename "$f")" || { echo "NO ($(basename "$f") differs)"; return 1; }
  done
  echo yes
}

# bench_load: the machine's load averages (1, 5 and 15 minutes).
bench_load() { cut -d' ' -f1-3 /proc/loadavg; }

# bench_synthetic_project: the synthetic continental rasters of CELLS cells in
# $work/rasters (`r`; their grid's columns and rows in `size`) and a project in
# $work/project (`root`) with the example's parameter tables (100000 rows: 500
# iterations a suitable cell). Needs `py`, `cells`, `work` and `bin`.
bench_synthetic_project() {
  echo "writing the synthetic rasters for $cells cells ..." >&2
  size=$("$py" bench/gis_synthetic.py "$work/rasters" "$cells")
  r=$work/rasters
  root=$work/project
  rm -rf "$root"
  "$bin/example/make_example" "$work/example" >/dev/null
  mkdir -p "$root/input_files" "$root/run"
  cp "$work/example/input_files/"*_alpha_w_k_m.txt "$root/input_files/"
}

# bench_synthetic_start: the programs, arbo-lines and a temporary work directory
# for the synthetic project of `cells` cells (bench_synthetic_project). Needs `py`.
bench_synthetic_start() {
  bench_build brinmoor calverin make_example arbo-lines
  export ARBO_LINES=$bin/gis/arbo-lines
  bench_temporary_workdir
  bench_synthetic_project
}

# stage NAME COMMAND...: runs it, keeps its wall seconds and peak kilobytes (of its
# largest process and of its process tree) in wall, peak and tree_peak, its name in order.
declare -A wall peak tree_peak
order=()
stage() {
  local name=$1 log=$work/time-$1.txt
  shift
  echo "  $name ..." >&2
  if ! /usr/bin/time -v -o "$log" "$py" bench/tree_memory.py "$work/tree-$name.txt" "$@" \
      >"$work/out-$name.txt" 2>"$work/err-$name.txt"; then
    echo "stage $name failed:" >&2
    tail -5 "$work/err-$name.txt" >&2
    exit 1
  fi
  wall[$name]=$(awk -F': ' '/Elapsed \(wall clock\)/ { n = split($2, t, ":"); s = 0
    for (i = 1; i <= n; i++) s = s * 60 + t[i]; print s }' "$log")
  peak[$name]=$(awk -F': ' '/Maximum resident set size/ { print $2 }' "$log")
  tree_peak[$name]=$(cat "$work/tree-$name.txt")
  order+=("$name")
}

# stage_table: every stage's time and peaks against the stage named brinmoor's.
stage_table() {
  local name b_wall=${wall[brinmoor]} b_peak=${peak[brinmoor]}
  printf "%-22s %13s %8s %13s %8s\n" stage "time/brinmoor" "peak MB" "peak/brinmoor" "tree MB"
  for name in "${order[@]}"; do
    awk -v n="$name" -v w="${wall[$name]}" -v bw="$b_wall" -v p="${peak[$name]}" -v bp="$b_peak" \
      -v t="${tree_peak[$name]}" \
      'BEGIN { printf "%-22s %13.2f %8.0f %13.1f %8.0f\n", n, w / bw, p / 1024, p / bp, t / 1024 }'
  done
  echo "brinmoor: $b_wall s"
}
