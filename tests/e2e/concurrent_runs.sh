#!/usr/bin/env bash
# Two runs on one area and disease: while another process holds the lock of
# the shared R0 file (util-linux flock, as a running brinmoor or calverin
# does), the other program refuses with its message and status 1 and leaves
# every file alone; with the lock free the same run goes through.
# Usage: concurrent_runs.sh BRINMOOR CALVERIN
set -uo pipefail
source "$(dirname "$0")/generated_area.sh"

brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT

make_tree "$work"
write_area "$work" 40
out=$work/exp/albopictus/X
args=(-a X -c europe -s albopictus -d deng)
busy=$'number of iterations: 5\nerror: ../exp/albopictus/X/R0_deng.txt is being written by another run\n'

# program and its outputs in opening order
cases=(
  "brinmoor|brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt"
  "calverin|R0_deng.txt R0_deng_sd.txt density.txt density_sd.txt"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name files <<< "$c"
  program=$brinmoor
  [ "$name" = calverin ] && program=$calverin
  read -ra files <<< "$files"
  for f in "${files[@]}"; do printf 'the other run: %s\n' "$f" > "$out/$f"; done

  (cd "$work/run" && flock -n "$out/R0_deng.txt" "$program" "${args[@]}" > "$work/stdout" 2> "$work/stderr")
  status=$?
  [ "$status" = 1 ] || fail "$name with R0 locked: status $status"
  [ -s "$work/stdout" ] && fail "$name with R0 locked: wrote to stdout"
  [ "$(cat "$work/stderr"; echo x)" = "${busy}x" ] || { fail "$name with R0 locked: stderr"; cat "$work/stderr"; }
  # Nothing is emptied before every file is open and locked: not even the
  # files opened before the locked one.
  for f in "${files[@]}"; do
    [ "$(cat "$out/$f")" = "the other run: $f" ] || fail "$name with R0 locked: $f was touched"
  done

  # The lock released, the same run writes every file.
  (cd "$work/run" && "$program" "${args[@]}" > "$work/stdout" 2> "$work/stderr")
  status=$?
  [ "$status" = 0 ] || fail "$name alone: status $status"
  [ "$(cat "$work/stderr")" = "number of iterations: 5" ] || fail "$name alone: stderr"
  for f in "${files[@]}"; do
    [ "$(wc -l < "$out/$f")" = 40 ] || fail "$name alone: $f has not 40 lines"
  done
done

[ $failures = 0 ] && echo "concurrent runs: all cases passed"
[ $failures = 0 ]
