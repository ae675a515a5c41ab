# The start every benchmark script shares: the programs' build and the work
# directory. Sourced from the repository's root, after `repo` is set.

# bench_build TARGET...: builds the targets in build-programs/ (at most 6 jobs:
# the machine may be shared) and sets `bin` to that directory.
bench_build() {
  local cores
  cores=$(nproc)
  echo "building (preset programs, build-programs/) ..." >&2
  cmake --preset programs >/dev/null
  cmake --build --preset programs -j "${BENCH_BUILD_JOBS:-$(( cores < 6 ? cores : 6 ))}" \
    --target "$@" >/dev/null
  bin=$repo/build-programs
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

# stage NAME COMMAND...: runs it, keeps its wall seconds and peak kilobytes (of its
# largest process and of its process tree) in wall, peak and tree, its name in order.
declare -A wall peak tree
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
  tree[$name]=$(cat "$work/tree-$name.txt")
  order+=("$name")
}
