#!/usr/bin/env bash
# The opt-in extras on the example area (1000 cells, 500 iterations) and on an
# endless area: the standard outputs, stderr and status the same with them on
# as off; the run record's cell counts those of the quick start's class table;
# distributions and region totals the same at every thread count and chunking;
# region totals against their literal sums (Python fractions) over each cell's
# own totals; bad regions files refused in one line before any output is
# emptied; and the record of a stop, an interruption and a refused command line.
#
#   extras.sh BUILD_DIR MAKE_EXAMPLE
set -uo pipefail
source "$(dirname "$0")/generated_area.sh"
build=$(cd "$1" && pwd)
make_example=$(realpath "$2")
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; end_feeders; rm -rf "$work"' EXIT
python=/usr/bin/python3

"$make_example" "$work/ex" > /dev/null
mkdir -p "$work/ex/run" "$work/ex/exp/albopictus/europe_demo"
out=$work/ex/exp/albopictus/europe_demo
args=(-a europe_demo -c europe -s albopictus -d deng)
covariates=$work/ex/input_files/europe_demo/lm_clim_covariates_europe_demo.csv

# run_in PROGRAM DIR [VAR=VALUE...]: one run with the given environment;
# its outputs, stderr and status go to DIR.
run_in() {
  local program=$1 dir=$2 status=0
  shift 2
  mkdir -p "$dir"
  rm -f "$out"/*
  (cd "$work/ex/run" && env "$@" "$build/$program" "${args[@]}") 2> "$dir/stderr" || status=$?
  echo $status > "$dir/status"
  cp "$out"/* "$dir/" 2>/dev/null
}

# Regions: "grouped" has a region every 100 lines and every 7th cell in none;
# "own" gives every cell a region of its own.
awk '{ print (NR % 7 == 0) ? "" : int(NR / 100) * 3 }' "$covariates" > "$work/grouped"
awk '{ print NR - 1 }' "$covariates" > "$work/own"

# --- extras on against off -------------------------------------------------------
for program in brinmoor calverin; do
  run_in $program "$work/$program-plain"
  run_in $program "$work/$program-extras" ARBO_DISTRIBUTIONS=1 ARBO_REGIONS="$work/grouped" \
    ARBO_RUN_RECORD="$work/$program-extras/record.json"
  for f in "$work/$program-plain"/*; do
    cmp -s "$f" "$work/$program-extras/$(basename "$f")" || fail "$program: $(basename "$f") differs with the extras on"
  done
done
for f in brinmoor_deng_dist.txt brinmoor_deng_regions.txt; do
  [ -s "$work/brinmoor-extras/$f" ] || fail "brinmoor wrote no $f"
done
[ -s "$work/calverin-extras/R0_deng_dist.txt" ] || fail "calverin wrote no R0_deng_dist.txt"
[ -e "$work/calverin-extras/brinmoor_deng_regions.txt" ] && fail "calverin wrote region totals"
[ "$(wc -l < "$work/brinmoor-extras/brinmoor_deng_dist.txt")" -eq 1000 ] || fail "brinmoor: not a distribution line per cell"
[ "$(awk -F'\t' '{ print NF }' "$work/calverin-extras/R0_deng_dist.txt" | sort -u)" = 36 ] || fail "calverin: not 36 columns"

# The record's counts: the quick start's class table (README, "Cell classes").
$python - "$work" <<'EOF' || fail "run records"
import json, sys
work = sys.argv[1]
want = {"brinmoor": {"missing_data": 16, "low_population": 8, "unsuitable": 553, "suitable": 423, "with_season": 224},
        "calverin": {"missing_data": 16, "low_population": 5, "unsuitable": 556, "suitable": 428}}
for program, cells in want.items():
    r = json.load(open(f"{work}/{program}-extras/record.json"))
    assert r["cells"] == cells, (program, r["cells"])
    assert (r["program"], r["species"], r["disease"], r["continent"], r["area"]) == \
        (program, "albopictus", "deng", "europe", "europe_demo"), r
    assert r["iterations"] == 500 and r["cell_count"] == 1000 and r["first_cell"] == 0, r
    assert r["status"] == 0 and r["message"] == "" and r["version"], r
    assert r["gsl_rng_type"] == "mt19937" and r["gsl_rng_seed"] == 0, r
    assert r["table"]["path"] == "../input_files/albopictus_alpha_w_k_m.txt" and r["table"]["size"] > 0, r
    assert [f["size"] > 0 and len(f["checksum"]) == 16 for f in r["area_files"]] == [True, True], r
EOF

# --- threads ----------------------------------------------------------------------
for threads in 1 2 7; do
  run_in brinmoor "$work/threads-$threads" OMP_NUM_THREADS=$threads ARBO_DISTRIBUTIONS=1 ARBO_REGIONS="$work/grouped"
  run_in calverin "$work/threads-$threads" OMP_NUM_THREADS=$threads ARBO_DISTRIBUTIONS=1
  for f in brinmoor_deng_dist.txt brinmoor_deng_regions.txt R0_deng_dist.txt; do
    cmp -s "$work/threads-$threads/$f" "$work/threads-1/$f" || fail "$threads threads: $f differs from one thread's"
  done
done
for f in brinmoor_deng_dist.txt brinmoor_deng_regions.txt; do
  cmp -s "$work/threads-1/$f" "$work/brinmoor-extras/$f" || fail "one thread: $f differs from the default's"
done

# --- region totals against their literal sums -------------------------------------
# With a region per cell, each line is one cell's population per iteration
# where its season reaches each threshold: the totals of "grouped" are the
# exact sums of those, rounded once.
run_in brinmoor "$work/own-run" ARBO_REGIONS="$work/own"
$python - "$work/own-run/brinmoor_deng_regions.txt" "$work/grouped" "$work/brinmoor-extras/brinmoor_deng_regions.txt" <<'EOF' ||
import sys
from fractions import Fraction
own, grouped, totals = sys.argv[1:]
cells = {}
for line in open(own):
    f = line.rstrip("\n").split("\t")
    cells[int(f[0])] = f[1:]
regions = [line.rstrip("\n") for line in open(grouped)]
want = {}
for k, r in enumerate(regions):
    if r == "":
        continue
    f = cells[k]
    n = len(f) // 4
    sums = want.setdefault(int(r), [[Fraction(0)] * 3 + [0] for _ in range(n)])
    for i in range(n):
        for t in range(3):
            sums[i][t] += Fraction(float(f[4 * i + t]))
        sums[i][3] += int(f[4 * i + 3])
got = {}
for line in open(totals):
    f = line.rstrip("\n").split("\t")
    got[int(f[0])] = f[1:]
assert sorted(got) == sorted(want), (sorted(got), sorted(want))
checked = 0
for r, sums in want.items():
    for i, s in enumerate(sums):
        text = got[r][4 * i: 4 * i + 4]
        for t in range(3):
            # Rounded once, to the nearest double, written shortest (Python
            # writes a whole number with ".0").
            assert float(text[t]) == float(s[t]), (r, i, t, text[t], s[t])
            assert text[t] in (repr(float(s[t])), repr(float(s[t])).removesuffix(".0")), (text[t], s[t])
            checked += s[t] != 0
        assert int(text[3]) == s[3], (r, i)
assert checked > 1000, checked
EOF
  fail "region totals differ from the literal sums"

# --- chunkings ----------------------------------------------------------------------
for program in brinmoor calverin; do
  whole=$work/$program-extras
  for size in 137 400 1000; do
    rm -f "$out"/*
    chunks=$(cd "$work/ex/run" && "$build/arbo-chunks" count $size "$build/$program" "${args[@]}")
    # Chunks of 137 on 1 to 3 threads each; the others on the whole run's.
    for ((i = 0; i < chunks; i++)); do
      threads=()
      [ $size = 137 ] && threads=(OMP_NUM_THREADS=$((i % 3 + 1)))
      (cd "$work/ex/run" && env "${threads[@]}" ARBO_DISTRIBUTIONS=1 ARBO_REGIONS="$work/grouped" \
        "$build/arbo-chunks" run $size $i "$build/$program" "${args[@]}") || fail "$program: chunk $i of $size"
    done
    (cd "$work/ex/run" && ARBO_DISTRIBUTIONS=1 ARBO_REGIONS="$work/grouped" \
      "$build/arbo-chunks" merge $size "$build/$program" "${args[@]}") || fail "$program: merge of $size"
    for f in "$whole"/*; do
      case $(basename "$f") in
        stderr | status | record.json) ;;
        *) cmp -s "$f" "$out/$(basename "$f")" || fail "$program in chunks of $size: $(basename "$f") differs" ;;
      esac
    done
    cmp -s "$whole/stderr" "$out/${program}_deng.log" || fail "$program in chunks of $size: the log differs"
    # The merged record is the whole run's, apart from its times (and the
    # threads, chunk 0's, where the chunks ran on others).
    $python - "$whole/record.json" "$out/${program}_deng_europe.run.json" $size <<'EOF' ||
import json, sys
a, b = (json.load(open(p)) for p in sys.argv[1:3])
for r in (a, b):
    del r["started"], r["seconds"]
    if sys.argv[3] == "137":
        del r["threads"]
assert a == b, [k for k in a if a[k] != b.get(k)]
EOF
      fail "$program in chunks of $size: record"
  done
done

# --- bad regions files ------------------------------------------------------------------
mkdir -p "$work/bad"
printf '1\n2\n' > "$work/bad/short"
{ cat "$work/grouped"; echo 4; } > "$work/bad/long"
sed '500s/.*/12a/' "$work/grouped" > "$work/bad/letter"
sed '3s/.*/65536/' "$work/grouped" > "$work/bad/too_big"
sed '9s/.*/ 1/' "$work/grouped" > "$work/bad/blank"
mkfifo "$work/bad/fifo"
mkdir "$work/bad/directory"
while read -r name message; do
  for f in brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt brinmoor_deng_regions.txt; do echo kept > "$out/$f"; done
  status=0
  (cd "$work/ex/run" && ARBO_REGIONS="$work/bad/$name" "$build/brinmoor" "${args[@]}") 2> "$work/bad/stderr" || status=$?
  [ $status -eq 1 ] || fail "regions file $name: status $status"
  expected=$(printf 'number of iterations: 500\n%s' "${message//WORK/$work/bad}")
  [ "$(cat "$work/bad/stderr")" = "$expected" ] || fail "regions file $name: stderr $(cat "$work/bad/stderr")"
  for f in brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt brinmoor_deng_regions.txt; do
    [ "$(cat "$out/$f")" = kept ] || fail "regions file $name: $f was touched"
  done
done <<'EOF'
missing error opening file WORK/missing for reading
directory error: regions file WORK/directory is not a regular file
fifo error: regions file WORK/fifo is not a regular file
short error: regions file WORK/short has 2 lines for the area's 1000 cells
long error: regions file WORK/long has 1001 lines for the area's 1000 cells
letter error: regions file WORK/letter line 500 is not a region number from 0 to 65535 or empty
too_big error: regions file WORK/too_big line 3 is not a region number from 0 to 65535 or empty
blank error: regions file WORK/blank line 9 is not a region number from 0 to 65535 or empty
EOF
rm -f "$out"/*

# --- the record of a stop, an interruption and a refused command line ----------------
# record_is FILE STATUS MESSAGE CELLS
record_is() {
  $python - "$@" <<'EOF'
import json, sys
path, status, message, cells = sys.argv[1:]
r = json.load(open(path))
assert (r["status"], r["message"]) == (int(status), message), (r["status"], r["message"])
assert cells == "-" or r["cell_count"] == int(cells), r["cell_count"]
EOF
}
# A table of one line has no iterations: the first suitable cell stops the run.
stop=$work/stop
mkdir -p "$stop/input_files" "$stop/run" "$stop/exp/albopictus/europe_demo"
ln -s "$work/ex/input_files/europe_demo" "$stop/input_files/europe_demo"
head -1 "$work/ex/input_files/albopictus_alpha_w_k_m.txt" > "$stop/input_files/albopictus_alpha_w_k_m.txt"
status=0
(cd "$stop/run" && ARBO_RUN_RECORD=../record.json "$build/brinmoor" "${args[@]}") 2> /dev/null || status=$?
[ $status -eq 1 ] || fail "stop: status $status"
written=$(wc -l < "$stop/exp/albopictus/europe_demo/brinmoor_deng.txt")
[ "$written" -gt 0 ] || fail "stop: no cell before the first suitable one"
record_is "$stop/record.json" 1 "error: the standard deviation is negative or NaN" "$written" ||
  fail "the record of a stop"

(cd "$stop/run" && ARBO_RUN_RECORD=../refused.json "$build/calverin" -a X -c Europe -s albopictus -d deng) 2> /dev/null
record_is "$stop/refused.json" 1 "continent not correct" 0 || fail "the record of a refused command line"
(cd "$stop/run" && ARBO_RUN_RECORD=../help.json "$build/brinmoor" -h x) 2> /dev/null
record_is "$stop/help.json" 1 "  -a [area of interest] -c [continent] -s [mosquito species] -d [disease]" 0 ||
  fail "the record of a help text"

# An endless area fed through FIFOs, stopped by SIGTERM once lines are out.
root=$work/endless
make_tree "$root"
feed_area "$root" -1 0
(cd "$root/run" && ARBO_RUN_RECORD=../record.json exec env --default-signal=TERM "$build/brinmoor" \
  -a X -c europe -s albopictus -d deng 2> /dev/null) &
pid=$!
waited=0
while [ ! -s "$root/exp/albopictus/X/R0_deng.txt" ] && kill -0 $pid 2>/dev/null && [ $waited -lt 600 ]; do
  sleep 0.1
  waited=$((waited + 1))
done
kill -TERM $pid
status=0
wait $pid || status=$?
end_feeders
[ $status -eq 143 ] || fail "interruption: status $status"
lines=$(wc -l < "$root/exp/albopictus/X/R0_deng.txt")
record_is "$root/record.json" 143 "error: interrupted" "$lines" || fail "the record of an interruption"

[ $failures -eq 0 ] && echo "all extras checks passed"
exit $((failures > 0))
