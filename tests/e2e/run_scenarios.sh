#!/usr/bin/env bash
# Runs every end-to-end scenario: the real program on a small fixture tree,
# comparing exit status, stdout, stderr and every file below exp/ byte for byte.
#
# A scenario directory holds:
#   program          brinmoor or calverin
#   args             the arguments, one per line (an empty line is an empty argument)
#   env              optional VAR=value lines added to the environment
#   setup.sh         optional commands run in the work root before the program
#   base             optional: a directory below fixtures/ copied to the work root first
#   tree/            copied to the work root (input_files/, exp/ with .keep files)
#   expected/status, expected/stdout, expected/stderr
#   expected/exp/    every file that must exist below exp/ afterwards, and no other
#
# Every scenario runs at each thread count of E2E_THREADS (default "1 3 8",
# through OMP_NUM_THREADS) against the same expected files.
#
# Usage: run_scenarios.sh BRINMOOR CALVERIN SCENARIO_DIR [NAME...]
#        with BLESS=1 the expected files are rewritten from a run on one thread.
set -uo pipefail

brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
scenarios=$(realpath "$3")
fixtures=$(dirname "$scenarios")/fixtures
shift 3

failures=0
thread_counts=${E2E_THREADS:-1 3 8}
[ "${BLESS:-0}" = 1 ] && thread_counts=1
# run_one DIR THREADS
run_one() {
  local dir=$1 threads=$2 name work program status
  name="$(basename "$dir") ($threads threads)"
  work=$(mktemp -d)
  mkdir -p "$work/run" "$work/exp"
  [ -f "$dir/base" ] && cp -a "$fixtures/$(cat "$dir/base")/." "$work/"
  [ -d "$dir/tree" ] && cp -a "$dir/tree/." "$work/"
  find "$work" -name .keep -delete
  [ -f "$dir/setup.sh" ] && (cd "$work" && bash "$dir/setup.sh")

  program=$(cat "$dir/program")
  case $program in
    brinmoor) program=$brinmoor ;;
    calverin) program=$calverin ;;
    *) echo "FAIL $name: unknown program $program"; return 1 ;;
  esac
  local -a args=() envs=()
  [ -f "$dir/args" ] && mapfile -t args < "$dir/args"
  [ -f "$dir/env" ] && mapfile -t envs < "$dir/env"

  (cd "$work/run" && env -u GSL_RNG_TYPE -u GSL_RNG_SEED OMP_NUM_THREADS="$threads" "${envs[@]}" "$program" "${args[@]}" \
      > "$work/stdout" 2> "$work/stderr")
  status=$?
  echo "$status" > "$work/status"

  if [ "${BLESS:-0}" = 1 ]; then
    rm -rf "$dir/expected"
    mkdir -p "$dir/expected"
    cp "$work/status" "$work/stdout" "$work/stderr" "$dir/expected/"
    cp -a "$work/exp" "$dir/expected/exp"
    find "$dir/expected/exp" -type l -delete
    rm -rf "$work"
    echo "blessed $name"
    return 0
  fi

  local ok=1 f
  for f in status stdout stderr; do
    if ! cmp -s "$work/$f" "$dir/expected/$f"; then
      echo "FAIL $name: $f differs"
      diff <(head -c 4000 "$dir/expected/$f") <(head -c 4000 "$work/$f") | head -20
      ok=0
    fi
  done
  # Every produced regular file must be expected, and every expected file produced.
  while IFS= read -r f; do
    if [ ! -f "$dir/expected/exp/$f" ]; then
      echo "FAIL $name: unexpected file exp/$f"; ok=0
    elif ! cmp -s "$work/exp/$f" "$dir/expected/exp/$f"; then
      echo "FAIL $name: exp/$f differs"
      diff "$dir/expected/exp/$f" "$work/exp/$f" | head -20
      ok=0
    fi
  done < <(cd "$work/exp" && find . -type f | sed 's|^\./||' | sort)
  if [ -d "$dir/expected/exp" ]; then
    while IFS= read -r f; do
      [ -f "$work/exp/$f" ] || { echo "FAIL $name: missing file exp/$f"; ok=0; }
    done < <(cd "$dir/expected/exp" && find . -type f | sed 's|^\./||' | sort)
  fi
  rm -rf "$work"
  [ $ok = 1 ] && echo "ok   $name"
  [ $ok = 1 ]
}

if [ $# -gt 0 ]; then
  list=("$@")
else
  list=()
  for d in "$scenarios"/*/; do list+=("$(basename "$d")"); done
fi
for name in "${list[@]}"; do
  for threads in $thread_counts; do
    run_one "$scenarios/$name" "$threads" || failures=$((failures + 1))
  done
done
if [ $failures -ne 0 ]; then
  echo "$failures scenario run(s) failed"
  exit 1
fi
echo "all ${#list[@]} scenarios passed at threads: $thread_counts"
