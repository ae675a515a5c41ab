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
