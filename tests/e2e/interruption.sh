#!/usr/bin/env bash
# SIGINT and SIGTERM in a long run (an area without end, fed through FIFOs):
# once the first lines are out, the signal ends the run at a cell boundary with
# "error: interrupted" and status 128 + the signal's number; every file holds
# the same cells, each line whole and as a run over just those cells writes
# them, and stderr is that run's, diagnostics included. While the run is going,
# its output files are locked.
# Usage: interruption.sh BRINMOOR CALVERIN
set -uo pipefail
source "$(dirname "$0")/generated_area.sh"

brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; end_feeders; rm -rf "$work"' EXIT
args=(-a X -c europe -s albopictus -d deng)
every=40  # a cell with model diagnostics every 40 cells

# interrupted_run NAME PROGRAM SIGNAL STATUS THREADS FILE...
interrupted_run() {
  local name=$1 program=$2 signal=$3 expected=$4 threads=$5
  shift 5
  local root=$work/$name ref=$work/$name-ref pid status f
  make_tree "$root"
  local out=$root/exp/albopictus/X area=$root/input_files/X
  feed_area "$root" -1 $every
  # A script's background job starts with SIGINT ignored; the run is given the default back.
  (cd "$root/run" && OMP_NUM_THREADS=$threads exec env --default-signal=INT,TERM "$program" "${args[@]}" \
      > "$root/stdout" 2> "$root/stderr") &
  pid=$!
  feeders+=($pid)  # ended with the feeders should the test stop early

  # The first lines reach the R0 file when its buffer is first written out.
  local waited=0
  while [ ! -s "$out/R0_deng.txt" ] && kill -0 "$pid" 2>/dev/null && [ $waited -lt 600 ]; do
    sleep 0.1
    waited=$((waited + 1))
  done
  if ! kill -0 "$pid" 2>/dev/null; then
    fail "$name: the run ended before the signal"
    return
  fi
  flock -n -E 99 "$out/R0_deng.txt" true
  [ $? = 99 ] || fail "$name: the R0 file is not locked while the run goes on"
  kill "-$signal" "$pid"
  wait "$pid"
  status=$?
  [ "$status" = "$expected" ] || fail "$name: status $status, not $expected"
  [ -s "$root/stdout" ] && fail "$name: wrote to stdout"

  # The same whole cells in every file.
  local cells n
  cells=$(wc -l < "$out/$1")
  for f in "$@"; do
    n=$(wc -l < "$out/$f")
    [ "$n" = "$cells" ] || fail "$name: $f has $n lines, $1 has $cells"
    [ -s "$out/$f" ] && [ "$(tail -c 1 "$out/$f" | od -An -c | tr -d ' ')" != '\n' ] && fail "$name: $f ends in a cut line"
  done
  [ "$cells" -gt 0 ] || fail "$name: no cell written"

  # ... exactly as a run over those cells writes them, with its stderr.
  make_tree "$ref"
  write_area "$ref" "$cells" $every
  (cd "$ref/run" && OMP_NUM_THREADS=1 "$program" "${args[@]}" > /dev/null 2> "$ref/stderr") ||
    fail "$name: the run over $cells cells failed"
  printf 'error: interrupted\n' >> "$ref/stderr"
  cmp -s "$root/stderr" "$ref/stderr" || { fail "$name: stderr differs from the run over $cells cells";
                                           diff "$ref/stderr" "$root/stderr" | head -5; }
  for f in "$@"; do
    cmp -s "$out/$f" "$ref/exp/albopictus/X/$f" || fail "$name: $f differs from the run over $cells cells"
  done
  echo "$name: stopped after $cells cells with status $status"
}

brinmoor_files=(brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt)
calverin_files=(R0_deng.txt R0_deng_sd.txt density.txt density_sd.txt)
for threads in 1 4; do
  interrupted_run "brinmoor-INT-$threads" "$brinmoor" INT 130 $threads "${brinmoor_files[@]}"
  interrupted_run "brinmoor-TERM-$threads" "$brinmoor" TERM 143 $threads "${brinmoor_files[@]}"
  interrupted_run "calverin-INT-$threads" "$calverin" INT 130 $threads "${calverin_files[@]}"
  interrupted_run "calverin-TERM-$threads" "$calverin" TERM 143 $threads "${calverin_files[@]}"
done

[ $failures = 0 ] && echo "interruption: all cases passed"
[ $failures = 0 ]
