#!/usr/bin/env bash
# Both programs under a limit of the address space (ulimit -v), as a user on a
# shared node would meet it: an area line too long to hold stops the run with
# "error: out of memory" and keeps every earlier cell's lines; a table of ten
# million lines, and table lines far longer than the limit, are read as any
# other table, except for a used line whose first fields alone cannot be held;
# a cell that prints on every evaluation streams its text out in order.
#
# Usage: memory_limits.sh BRINMOOR CALVERIN SCENARIO_DIR SANITIZED
#        SANITIZED is 1 for a sanitizer build: the test then skips (status 77).
set -uo pipefail

brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
scenarios=$(realpath "$3")
if [ "${4:-0}" = 1 ]; then
  echo "skipped: AddressSanitizer reserves terabytes of address space, so no ulimit -v can hold"
  exit 77
fi

limit_kb=65536                 # 64 MiB of address space; the programs need about 12
long=$((100 * 1024 * 1024))   # a line of 100 MiB cannot be held under it
export OMP_NUM_THREADS=1       # one thread: no further stacks or arenas
unset GSL_RNG_TYPE GSL_RNG_SEED

work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
area=$scenarios/season_cell_classes_albopictus_deng/tree/input_files/X
table=$scenarios/../fixtures/table5/input_files/albopictus_alpha_w_k_m.txt
args=(-a X -c europe -s albopictus -d deng)
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }

# tree NAME: a fresh run tree with the fixture area and table.
tree() {
  local root=$work/$1
  mkdir -p "$root/run" "$root/exp/albopictus/X" "$root/input_files/X"
  cp "$area"/* "$root/input_files/X/"
  cp "$table" "$root/input_files/"
  echo "$root"
}

# run ROOT PROGRAM [LIMIT_KB]: runs in ROOT/run, keeping stderr and status in ROOT.
run() {
  local root=$1 program=$2 limit=${3:-unlimited}
  (cd "$root/run" && ulimit -v "$limit" && "$program" "${args[@]}" >"$root/stdout" 2>"$root/stderr")
  echo $? >"$root/status"
}

program_named() { if [ "$1" = calverin ]; then echo "$calverin"; else echo "$brinmoor"; fi; }

# empty_table BYTES ROOT...: a table of BYTES empty lines (BYTES / 200 iterations of zeros).
empty_table() {
  local bytes=$1 root
  shift
  for root in "$@"; do
    head -c "$bytes" /dev/zero | tr '\0' '\n' >"$root/input_files/albopictus_alpha_w_k_m.txt"
  done
}

# same_outputs A B WHAT: every file below exp/ and stdout equal in both trees.
same_outputs() {
  local f
  for f in $(cd "$1/exp" && find . -type f | sort) stdout; do
    f=${f#./}
    [ "$f" = stdout ] || f=exp/$f
    cmp -s "$1/$f" "$2/$f" || fail "$3: $f differs from the run without limit"
  done
  [ "$(cd "$1/exp" && find . -type f | sort)" = "$(cd "$2/exp" && find . -type f | sort)" ] ||
    fail "$3: not the same output files"
}

# 1. An area line too long to hold, in either file, at the third cell: the two
#    cells before it are written whole, as in a run of just those two cells.
head -c "$long" /dev/zero | tr '\0' '7' >"$work/long"
long_line() { cat "$work/long"; }
for case in "brinmoor lm_clim_covariates_X.csv" "calverin wc_temp_X.csv" \
            "calverin lm_clim_covariates_X.csv" "brinmoor wc_temp_X.csv"; do
  read -r name file <<<"$case"
  program=$(program_named "$name")
  limited=$(tree "long_${name}_$file")
  reference=$(tree "short_${name}_$file")
  for f in lm_clim_covariates_X.csv wc_temp_X.csv; do head -n 2 "$area/$f" >"$reference/input_files/X/$f"; done
  { head -n 2 "$area/$file"; long_line; echo; tail -n +3 "$area/$file"; } >"$limited/input_files/X/$file"
  run "$reference" "$program"
  run "$limited" "$program" "$limit_kb"
  what="$name, long line in $file"
  [ "$(cat "$limited/status")" = 1 ] || fail "$what: status $(cat "$limited/status"), expected 1"
  expected_err="$(cat "$reference/stderr")"$'\n'"error: out of memory"
  [ "$(cat "$limited/stderr")" = "$expected_err" ] || { fail "$what: stderr"; head -c 500 "$limited/stderr"; }
  [ "$(cat "$reference/status")" = 0 ] || fail "$what: the reference run failed"
  [ "$(wc -l <"$reference/exp/albopictus/X/R0_deng.txt")" = 2 ] || fail "$what: reference has no two cells"
  same_outputs "$limited" "$reference" "$what"
done

# 2. A table of ten million empty lines (50000 iterations of zeros) under the limit.
for name in brinmoor calverin; do
  program=$(program_named "$name")
  limited=$(tree "empty_$name")
  reference=$(tree "empty_ref_$name")
  empty_table 10000000 "$limited" "$reference"
  for root in "$limited" "$reference"; do
    # A missing-data and an unsuitable cell: the table is read, no cell simulated.
    sed -n '1p;3p' "$area/lm_clim_covariates_X.csv" >"$root/input_files/X/lm_clim_covariates_X.csv"
    sed -n '1p;3p' "$area/wc_temp_X.csv" >"$root/input_files/X/wc_temp_X.csv"
  done
  run "$reference" "$program"
  run "$limited" "$program" "$limit_kb"
  what="$name, ten million empty table lines"
  [ "$(cat "$limited/status")" = 0 ] || fail "$what: status $(cat "$limited/status")"
  [ "$(head -n 1 "$limited/stderr")" = "number of iterations: 50000" ] || fail "$what: $(head -c 300 "$limited/stderr")"
  cmp -s "$limited/stderr" "$reference/stderr" || fail "$what: stderr differs from the run without limit"
  same_outputs "$limited" "$reference" "$what"
done

# 3. Table lines far longer than the limit: the text after line 0's eighth field
#    and the whole of line 1 (no iteration uses it) are never held.
for name in brinmoor calverin; do
  program=$(program_named "$name")
  limited=$(tree "table_$name")
  reference=$(tree "table_ref_$name")
  t=input_files/albopictus_alpha_w_k_m.txt
  { printf '%s\t' "$(head -n 1 "$table")"; long_line; echo; long_line; echo; tail -n +3 "$table"; } >"$limited/$t"
  { head -n 1 "$table"; echo; tail -n +3 "$table"; } >"$reference/$t"
  run "$reference" "$program"
  run "$limited" "$program" "$limit_kb"
  what="$name, table lines of 100 MiB"
  [ "$(cat "$limited/status")" = "$(cat "$reference/status")" ] || fail "$what: status $(cat "$limited/status")"
  cmp -s "$limited/stderr" "$reference/stderr" || { fail "$what: stderr"; head -c 300 "$limited/stderr"; }
  [ -s "$reference/exp/albopictus/X/R0_deng.txt" ] || fail "$what: the reference wrote nothing"
  same_outputs "$limited" "$reference" "$what"
done

# 4. A kept table line whose first field alone is too long to hold: the run
#    stops before anything else, with the message and status 1.
for name in brinmoor calverin; do
  program=$(program_named "$name")
  limited=$(tree "table_oom_$name")
  { long_line; printf '\t1\t2\n'; tail -n +2 "$table"; } >"$limited/input_files/albopictus_alpha_w_k_m.txt"
  run "$limited" "$program" "$limit_kb"
  what="$name, a first table field of 100 MiB"
  [ "$(cat "$limited/status")" = 1 ] || fail "$what: status $(cat "$limited/status"), expected 1"
  [ "$(cat "$limited/stderr")" = "error: out of memory" ] || { fail "$what: stderr"; head -c 300 "$limited/stderr"; }
  [ -z "$(cd "$limited/exp" && find . -type f)" ] || fail "$what: an output file was created"
done

# 5. Several threads under tight limits: threads, their stacks and their
#    buffers may not all fit, and whatever does not fit is done with fewer
#    threads: the same bytes as without a limit, whenever one thread fits
#    (about 12 MiB here).
for name in brinmoor calverin; do
  program=$(program_named "$name")
  reference=$(tree "threads_reference_$name")
  run "$reference" "$program"
  for limit in 24000 40000 60000 80000 100000 120000 160000; do
    limited=$(tree "threads_${limit}_$name")
    (export OMP_NUM_THREADS=8; run "$limited" "$program" "$limit")
    what="$name, 8 threads under $limit KiB"
    [ "$(cat "$limited/status")" = 0 ] || { fail "$what: status $(cat "$limited/status")"; tail -c 300 "$limited/stderr"; }
    cmp -s "$limited/stderr" "$reference/stderr" || fail "$what: stderr"
    same_outputs "$limited" "$reference" "$what"
  done
done

# 6. A table of three million empty lines (15000 iterations of zeros) with the
#    area's suitable cells: every evaluation prints, 600 MB of stderr for
#    brinmoor, which must stream out in order rather than be held per cell;
#    on one thread under 64 MiB, and on 16 threads under 150 MB (their
#    stacks and allocations must fit beside the cells' buffers).
for name in brinmoor calverin; do
  program=$(program_named "$name")
  reference=$(tree "printing_ref_$name")
  empty_table 3000000 "$reference"
  # stderr is checked by its digest: it is too large to keep twice.
  digest_run() {
    local root=$1 limit=$2
    (cd "$root/run" && ulimit -v "$limit" &&
      { "$program" "${args[@]}" 2>&1 >"$root/stdout"; echo $? >"$root/status"; } | md5sum >"$root/stderr")
  }
  (export OMP_NUM_THREADS=1; digest_run "$reference" unlimited)
  [ -s "$reference/exp/albopictus/X/R0_deng.txt" ] || fail "$name, every evaluation printing: the reference wrote nothing"
  for case in "1 $limit_kb" "16 150000"; do
    read -r threads limit <<<"$case"
    limited=$(tree "printing_${threads}_$name")
    empty_table 3000000 "$limited"
    (export OMP_NUM_THREADS=$threads; digest_run "$limited" "$limit")
    what="$name, every evaluation printing, $threads threads under $limit KiB"
    [ "$(cat "$limited/status")" = "$(cat "$reference/status")" ] || fail "$what: status $(cat "$limited/status")"
    cmp -s "$limited/stderr" "$reference/stderr" || fail "$what: stderr differs from the run without limit"
    same_outputs "$limited" "$reference" "$what"
  done
done

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all memory-limit checks passed"
