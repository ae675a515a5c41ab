#!/usr/bin/env bash
# Many threads under a limit of the address space (ulimit -v), as on a shared
# node: at every count from 1 to 8 threads and at 64 and 512, under a ladder
# of limits from where the programs barely load (steps of 200 KiB there, where
# a count between the powers of two once stopped at cell 0 while 1, 4 and 8
# threads finished) to where every thread fits, each case repeated. A run
# never aborts; wherever one thread finishes, every thread count finishes too
# with the one-thread bytes (fewer threads run when not all fit); where one
# thread cannot run, the run stops with "error: out of memory", status 1,
# every output a prefix of the complete run's. A minute or two (THREAD_MEMORY_REPEATS, default 2).
#
# Usage: thread_memory.sh BRINMOOR CALVERIN SANITIZED
#        SANITIZED is 1 for a sanitizer build: the test then skips (status 77).
set -uo pipefail
source "$(dirname "$0")/generated_area.sh"

brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
if [ "${3:-0}" = 1 ]; then
  echo "skipped: the sanitizers reserve terabytes of address space, so no ulimit -v can hold"
  exit 77
fi
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
args=(-a X -c europe -s albopictus -d deng)
repeats=${THREAD_MEMORY_REPEATS:-2}
limits="9600 9800 10000 10200 10400 10600 10800 11000 11200 11600 12000 14000 17000 20000 25000 32000 45000 64000 100000 160000 300000 500000 700000 1000000"
make_tree "$work"
write_area "$work" 3000 40  # a cell with model diagnostics every 40 cells
out=$work/exp/albopictus/X

# run PROGRAM THREADS LIMIT DIR: one run, its outputs, stderr and status kept in DIR.
run() {
  rm -rf "$4" && mkdir -p "$4"
  rm -f "$out"/*
  (cd "$work/run" && ulimit -v "$3" && OMP_NUM_THREADS=$2 "$1" "${args[@]}" > "$4/stdout" 2> "$4/stderr")
  echo $? > "$4/status"
  cp "$out"/* "$4/" 2>/dev/null
}

same() {
  local f
  for f in "$1"/*; do cmp -s "$f" "$2/$(basename "$f")" || return 1; done
}

declare -A count=()
for name in brinmoor calverin; do
  program=$brinmoor
  [ $name = calverin ] && program=$calverin
  run "$program" 1 unlimited "$work/ref-$name"
  [ "$(cat "$work/ref-$name/status")" = 0 ] || fail "$name: the run without limit failed"
  for limit in $limits; do
    run "$program" 1 "$limit" "$work/one"
    one=$(cat "$work/one/status")
    if [ "$one" = 0 ]; then
      same "$work/ref-$name" "$work/one" || fail "$name, 1 thread under $limit KiB: not the bytes of the run without limit"
    fi
    for threads in 1 2 3 4 5 6 7 8 64 512; do
      for ((r = 0; r < repeats; r++)); do
        run "$program" $threads "$limit" "$work/case"
        status=$(cat "$work/case/status")
        what="$name, $threads threads under $limit KiB (try $r)"
        count[$status]=$((${count[$status]:-0} + 1))
        case $status in
          0)
            same "$work/ref-$name" "$work/case" || fail "$what: not the one-thread bytes" ;;
          1)
            [ "$one" = 0 ] && { fail "$what: stopped where one thread finishes: $(tail -n 1 "$work/case/stderr")"; continue; }
            [ "$(tail -n 1 "$work/case/stderr")" = "error: out of memory" ] ||
              { fail "$what: status 1 without the message: $(tail -n 1 "$work/case/stderr")"; continue; }
            for f in "$work/ref-$name"/*.txt; do
              size=$(stat -c %s "$work/case/$(basename "$f")" 2>/dev/null || echo 0)
              cmp -s <(head -c "$size" "$f") <(head -c "$size" "$work/case/$(basename "$f")" 2>/dev/null) ||
                fail "$what: $(basename "$f") is not a prefix of the complete run's"
            done ;;
          127)
            # The dynamic loader could not map the libraries: the program never started.
            [ "$one" = 127 ] || fail "$what: could not load where one thread loads" ;;
          *)
            fail "$what: status $status: $(tail -n 2 "$work/case/stderr")" ;;
        esac
      done
    done
  done
done
echo "thread memory: statuses seen: $(for s in "${!count[@]}"; do printf '%s x%s ' "$s" "${count[$s]}"; done)"
[ $failures = 0 ] && echo "thread memory: all cases passed"
[ $failures = 0 ]
