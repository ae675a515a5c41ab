#!/usr/bin/env bash
# The chunk tool and the programs' chunk range on their own, with no engine:
# chunked runs at sizes around every boundary (directly through the
# programs' environment and through arbo-chunks) against whole runs byte for
# byte, a retried environmental failure, the index tied to its inputs, the
# tool's wrong uses, SIGTERM to a chunk, a merge against a running whole run,
# a merge through a symbolic link, and merges interrupted at random instants.
#
#   chunk_tool.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/workflow/engine_common.sh"
tool=$build/arbo-chunks
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

make_projects "$work"
"$here/make_inputs.sh" area "$work/season" tiny 40 7 brinmoor mixed
"$here/make_inputs.sh" area "$work/density" tiny 40 7 calverin mixed
for project in season density; do
  for species in albopictus aegypti; do mkdir -p "$work/$project/exp/$species/tiny"; done
done
whole_runs "$work" "$build"
# The tiny areas' whole runs, beside the others.
for project in season density; do
  program=brinmoor
  [ $project = density ] && program=calverin
  for species in albopictus aegypti; do
    disease=deng
    [ $species = aegypti ] && { disease=chik; [ $project = density ] && disease=zika; }
    dir=$work/expected/$project/$species/tiny/${program}_$disease
    mkdir -p "$dir"
    status=0
    (cd "$work/$project/run" && "$build/$program" -a tiny -c europe -s $species -d $disease) 2> "$dir/stderr" ||
      status=$?
    echo $status > "$dir/status"
    mv "$work/$project/exp/$species/tiny"/* "$dir/"
  done
done
clear_outputs "$work"

# same_as_whole PROJECT PROGRAM SPECIES AREA DISEASE LABEL: the merged files
# and log equal the whole run's.
same_as_whole() {
  local expected=$work/expected/$1/$3/$4/${2}_$5 out=$work/$1/exp/$3/$4 file
  for file in "$expected"/*; do
    case $(basename "$file") in
      status) ;;
      stderr) cmp -s "$file" "$out/${2}_$5.log" || { fail "$6: $1 $2 $3 $4 $5: log differs"; return 1; } ;;
      *) cmp -s "$file" "$out/$(basename "$file")" || { fail "$6: $1 $2 $3 $4 $5: $(basename "$file") differs"; return 1; } ;;
    esac
  done
}

# chunked PROJECT PROGRAM SPECIES AREA DISEASE SIZE: every chunk through the
# tool, then the merge, whose status must be the whole run's.
chunked() {
  local project=$1 program=$2 species=$3 area=$4 disease=$5 size=$6 n status
  local opts=(-a "$area" -c europe -s "$species" -d "$disease")
  cd "$work/$project/run" || return 1
  n=$("$tool" count "$size" "$build/$program" "${opts[@]}") || { fail "count $*"; cd - >/dev/null; return 1; }
  seq 0 $((n - 1)) | xargs -P 6 -I{} "$tool" run "$size" {} "$build/$program" "${opts[@]}" 2>/dev/null
  [ -z "$("$tool" missing "$size" "$build/$program" "${opts[@]}")" ] || fail "$*: chunks left after running all"
  status=0
  "$tool" merge "$size" "$build/$program" "${opts[@]}" 2>/dev/null || status=$?
  cd - >/dev/null || return 1
  [ "$status" = "$(cat "$work/expected/$project/$species/$area/${program}_$disease/status")" ] ||
    fail "$*: merge status $status"
  same_as_whole "$project" "$program" "$species" "$area" "$disease" "size $size"
}

# 1. Ranges given straight to the programs, with and without the index: the
# pieces put together are the whole run (an off-by-one at a boundary or a
# lost last chunk shows here without any engine or tool in between).
direct_pieces() {  # PROJECT PROGRAM SPECIES DISEASE SIZE INDEX(yes/no)
  local project=$1 program=$2 species=$3 disease=$4 size=$5 with=$6 first=0 out=$work/$1/exp/$3/tiny f
  local pieces=$work/pieces index=""
  rm -rf "$pieces" && mkdir -p "$pieces"
  if [ "$with" = yes ]; then
    (cd "$work/$project/run" && "$tool" count "$size" "$build/$program" -a tiny -c europe -s "$species" -d "$disease" >/dev/null)
    index=$work/$project/chunks/$species/tiny/${program}_$size.index
  fi
  while [ $first -lt 46 ]; do  # past the area's 40 cells
    (cd "$work/$project/run" && env ARBO_FIRST_CELL=$first ARBO_CELL_COUNT=$size ${index:+ARBO_CELL_INDEX=$index} \
      "$build/$program" -a tiny -c europe -s "$species" -d "$disease") 2>> "$pieces/stderr"
    local status=$?
    for f in "$out"/*; do cat "$f" >> "$pieces/$(basename "$f")"; done
    [ $status = 0 ] || break
    first=$((first + size))
  done
  local expected=$work/expected/$project/$species/tiny/${program}_$disease
  for f in "$expected"/*; do
    case $(basename "$f") in
      status) ;;
      *) cmp -s "$f" "$pieces/$(basename "$f")" || fail "direct size $size index $with: $project $species $(basename "$f") differs" ;;
    esac
  done
  clear_outputs "$work" "$project"
}
for size in 1 2 3 7 39 40 41; do
  direct_pieces season brinmoor albopictus deng $size no
  direct_pieces density calverin aegypti zika $size no
  direct_pieces season brinmoor albopictus deng $size yes
  direct_pieces density calverin aegypti zika $size yes
  direct_pieces density calverin albopictus deng $size yes
done

# 2. Through the tool at sizes around the areas' ends and at the engines' size.
for size in 1 6 7 40; do
  chunked season brinmoor aegypti tiny chik $size
  chunked density calverin aegypti tiny zika $size
  chunked density calverin albopictus tiny deng $size
done
for size in 97 699 700 701; do
  chunked season brinmoor aegypti late chik $size
  chunked density calverin albopictus late deng $size
done
chunked density calverin aegypti rich zika 331
chunked season brinmoor albopictus rich deng 2500
# Chunks balanced by work ("<n>s": n suitable cells each) equal the whole run too.
for size in 1s 5s 40s; do
  chunked season brinmoor aegypti tiny chik $size
  chunked density calverin aegypti tiny zika $size
  chunked density calverin albopictus tiny deng $size
done
chunked season brinmoor albopictus rich deng 97s
chunked density calverin aegypti rich zika 300s
chunked density calverin albopictus late deng 50s
# The late area keeps every cell before 660 too cool for aegypti: chunks of 20
# suitable cells put those 660 cells into the first, where chunks of 20 cells
# make 35.
n=$(cd "$work/season/run" && "$tool" count 20s "$build/brinmoor" -a late -c europe -s aegypti -d chik)
[ "$n" -le 3 ] || fail "chunks of 20 suitable cells over 40 suitable cells: $n chunks"
[ "$(cd "$work/season/run" && "$tool" count 20 "$build/brinmoor" -a late -c europe -s aegypti -d chik)" = 35 ] ||
  fail "chunks of 20 cells of 700"

# 3. A passing failure (a full disk, say) leaves no record and is run again.
mkdir -p "$work/bin"
cat > "$work/bin/brinmoor" <<WRAPPER
if [ "\${ARBO_FIRST_CELL:-}" = 14 ] && mkdir "$work/failed-once" 2>/dev/null; then
  echo "error writing file ../exp/out.txt" >&2; exit 1
fi
exec "$build/brinmoor" "\$@"
WRAPPER
chmod +x "$work/bin/brinmoor"
opts=(-a tiny -c europe -s albopictus -d deng)
cd "$work/season/run" || exit 1
rm -rf ../chunks
for i in 0 1 2 3 4 5; do "$tool" run 7 $i "$work/bin/brinmoor" "${opts[@]}" 2>/dev/null; done
if "$tool" run 7 2 "$work/bin/brinmoor" "${opts[@]}" 2>/dev/null; then :; else fail "the retry of chunk 2 failed"; fi
rm -rf ../chunks "$work/failed-once"
for i in 0 1 2 3 4 5; do
  status=0
  message=$("$tool" run 7 $i "$work/bin/brinmoor" "${opts[@]}" 2>&1) || status=$?
  if [ $i = 2 ]; then
    [ $status != 0 ] || fail "an environmental failure exited 0"
    case $message in *"no record, run it again"*) ;; *) fail "environmental failure: $message" ;; esac
  fi
done
[ "$("$tool" missing 7 "$work/bin/brinmoor" "${opts[@]}")" = 2 ] || fail "missing does not list the failed chunk"
"$tool" run 7 2 "$work/bin/brinmoor" "${opts[@]}" 2>/dev/null || fail "the retry of chunk 2 failed"
"$tool" merge 7 "$work/bin/brinmoor" "${opts[@]}" 2>/dev/null
same_as_whole season brinmoor albopictus tiny deng "retried failure"

# 4. The index is tied to the area files: a touch with the time restored
# keeps the records (same content), an edit with the time restored does not,
# and a program given a stale index refuses it.
covariates=../input_files/tiny/lm_clim_covariates_tiny.csv
cp -p $covariates "$work/saved.csv"
cat "$work/saved.csv" > $covariates && touch -r "$work/saved.csv" $covariates
message=$(ARBO_FIRST_CELL=7 ARBO_CELL_INDEX=$PWD/../chunks/albopictus/tiny/brinmoor_7.index \
  "$build/brinmoor" "${opts[@]}" 2>&1 >/dev/null)
[ "$message" = "error: cannot use the cell index $PWD/../chunks/albopictus/tiny/brinmoor_7.index: the area files changed since it was made" ] ||
  fail "stale index used: $message"
[ -z "$("$tool" missing 7 "$work/bin/brinmoor" "${opts[@]}")" ] || fail "a rewrite with equal content lost the records"
"$tool" count 7 brinmoor "${opts[@]}" >/dev/null
sed -i '3s/\t/\t1/3' $covariates && touch -r "$work/saved.csv" $covariates
[ "$("$tool" missing 7 "$work/bin/brinmoor" "${opts[@]}" | wc -l)" = 6 ] || fail "an edit with the time restored kept records"
cp -p "$work/saved.csv" $covariates
cd - >/dev/null || exit 1
clear_outputs "$work"

# 5. Wrong uses, each with one line that says what was wrong.
cd "$work/season/run" || exit 1
expect_refusal() {  # PATTERN COMMAND...
  local pattern=$1 out status=0
  shift
  out=$("$@" 2>&1) || status=$?
  [ $status != 0 ] || fail "accepted: $*"
  case $out in *$pattern*) ;; *) fail "'$*' said: $out" ;; esac
}
expect_refusal "area name '../../x' may hold only" "$tool" run 7 0 brinmoor -a ../../x -c europe -s albopictus -d deng
[ ! -e ../../x ] && [ ! -e "$work/../chunks" ] || fail "a confined area wrote outside the project"
expect_refusal "there is no chunk 6: the area's 40 cells make 6 chunks of 7" "$tool" run 7 6 "$build/brinmoor" "${opts[@]}"
expect_refusal "there is no chunk 999999999999999999" "$tool" run 7 999999999999999999 "$build/brinmoor" "${opts[@]}"
expect_refusal "the chunk index must be a whole number from 0, not '-1'" "$tool" run 7 -1 "$build/brinmoor" "${opts[@]}"
expect_refusal "the chunk size must be a positive whole number, or one followed by 's', not '9999999999999999999'" \
  "$tool" count 9999999999999999999 brinmoor "${opts[@]}"
expect_refusal "unknown command 'runn'" "$tool" runn 7 0 brinmoor "${opts[@]}"
ln -sf /nonexistent/brinmoor "$work/bin/gone" && mkdir -p "$work/gonebin" && ln -sf /nonexistent "$work/gonebin/brinmoor"
expect_refusal "cannot run $work/gonebin/brinmoor: No such file or directory" "$tool" run 7 0 "$work/gonebin/brinmoor" "${opts[@]}"
# A stop: messages name cells within the area, and missing ends at the stop.
late=(-a late -c europe -s aegypti -d chik)
for i in 0 1 2; do "$tool" run 300 $i "$build/brinmoor" "${late[@]}" 2>/dev/null; done
expect_refusal "the run stopped in chunk 2 (cells 600 to 699)" "$tool" merge 300 "$build/brinmoor" "${late[@]}"
rm ../chunks/aegypti/late/brinmoor_chik_europe_300/0/done
[ "$("$tool" missing 300 "$build/brinmoor" "${late[@]}" | tr '\n' ' ')" = "0 " ] || fail "missing past the stop"
for i in 0 1 2 3 4 5 6; do "$tool" run 97 $i "$build/brinmoor" "${late[@]}" 2>/dev/null; done
[ -z "$("$tool" missing 97 "$build/brinmoor" "${late[@]}")" ] || fail "missing lists chunks after the one that stops"
cd - >/dev/null || exit 1
clear_outputs "$work"

# 6. SIGTERM to the tool reaches the program, which is waited for; no record.
cat > "$work/bin/slow" <<WRAPPER
#!/usr/bin/env bash
trap 'echo got TERM > "$work/got-term"; exit 143' TERM
touch "$work/slow-started"
sleep 60 & wait
WRAPPER
chmod +x "$work/bin/slow"
mkdir -p "$work/slowbin" && cp "$work/bin/slow" "$work/slowbin/brinmoor"
cd "$work/season/run" || exit 1
"$tool" run 7 1 "$work/slowbin/brinmoor" "${opts[@]}" 2>/dev/null &
runner=$!
for _ in $(seq 600); do [ -e "$work/slow-started" ] && break; sleep 0.05; done  # a loaded machine is slow
kill -TERM $runner
wait $runner
status=$?
[ $status = 143 ] || fail "SIGTERM: the tool exited $status"
[ -e "$work/got-term" ] || fail "SIGTERM did not reach the program"
[ ! -e ../chunks/albopictus/tiny/brinmoor_deng_europe_7/1/done ] || fail "an interrupted chunk has a record"
cd - >/dev/null || exit 1

# 7. A merge while a whole run writes the same targets: refused, one line,
# nothing touched; the whole run then ends with its own files. The whole run
# is held in the middle by a FIFO as its temperature file, in a second
# project whose exp/ is the first one's.
rich=(-a rich -c europe -s albopictus -d deng)
cd "$work/season/run" || exit 1
n=$("$tool" count 500 "$build/brinmoor" "${rich[@]}")
for i in $(seq 0 $((n - 1))); do "$tool" run 500 "$i" "$build/brinmoor" "${rich[@]}" 2>/dev/null; done
cd - >/dev/null || exit 1
mkdir -p "$work/held/run" "$work/held/input_files/rich"
cp "$work/season/input_files/albopictus_alpha_w_k_m.txt" "$work/held/input_files/"
cp "$work/season/input_files/rich/lm_clim_covariates_rich.csv" "$work/held/input_files/rich/"
mkfifo "$work/held/input_files/rich/wc_temp_rich.csv"
ln -s "$work/season/exp" "$work/held/exp"
(cd "$work/held/run" && "$build/brinmoor" "${rich[@]}" 2> "$work/held.stderr") &
whole=$!
exec 7> "$work/held/input_files/rich/wc_temp_rich.csv"
# Its first byte lets the run open it, lock its outputs and wait for the rest.
head -c 1 "$work/season/input_files/rich/wc_temp_rich.csv" >&7
target=$work/season/exp/albopictus/rich/brinmoor_deng.txt
for _ in $(seq 600); do flock -n "$target" true 2>/dev/null || break; sleep 0.05; done
cd "$work/season/run" || exit 1
out=$("$tool" merge 500 "$build/brinmoor" "${rich[@]}" 2>&1)
status=$?
cd - >/dev/null || exit 1
[ $status = 1 ] || fail "a merge against a running whole run exited $status"
[ "$out" = "arbo-chunks: cannot merge: ../exp/albopictus/rich/brinmoor_deng.txt is being written by another run" ] ||
  fail "merge against a whole run said: $out"
tail -c +2 "$work/season/input_files/rich/wc_temp_rich.csv" >&7
exec 7>&-
wait $whole || fail "the whole run failed beside a refused merge"
same_as_whole_files() {  # the targets hold the whole run's files
  local expected=$work/expected/season/albopictus/rich/brinmoor_deng f
  for f in brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt; do
    cmp -s "$expected/$f" "$work/season/exp/albopictus/rich/$f" || fail "$1: $f differs"
  done
}
same_as_whole_files "the whole run beside a refused merge"
ls -a "$work/season/exp/albopictus/rich" | grep -q merge- && fail "a refused merge left temporaries"

# 8. A merge writes through a symbolic link, as a whole run does.
mkdir -p "$work/season/kept"
rm "$target" && ln -s ../../../kept/brinmoor_deng.txt "$target"
cd "$work/season/run" || exit 1
out=$("$tool" merge 500 "$build/brinmoor" "${rich[@]}" 2>&1) || fail "the merge through a link failed: $out"
cd - >/dev/null || exit 1
[ -L "$target" ] || fail "the merge replaced a symbolic link"
cmp -s "$work/expected/season/albopictus/rich/brinmoor_deng/brinmoor_deng.txt" "$work/season/kept/brinmoor_deng.txt" ||
  fail "the merge did not write through the symbolic link"
rm "$target"

# 9. Merges interrupted at random instants: after SIGTERM the targets are all
# the old files or all the new ones; after SIGKILL the next merge makes them
# all new, and a later merge removes what a killed one left.
dir=$work/season/exp/albopictus/rich
files=(brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt brinmoor_deng.log)
new=$work/new && mkdir -p "$new"
cd "$work/season/run" || exit 1
"$tool" merge 500 "$build/brinmoor" "${rich[@]}" 2>/dev/null
for f in "${files[@]}"; do cp "$dir/$f" "$new/$f"; done
RANDOM=18
for round in $(seq 40); do
  for f in "${files[@]}"; do echo "old $f" > "$dir/$f"; done
  signal=TERM
  [ $((round % 2)) = 0 ] && signal=KILL
  before=$(ls -a "$dir" | grep merge-)
  "$tool" merge 500 "$build/brinmoor" "${rich[@]}" 2>/dev/null &
  merger=$!
  sleep "0.00$((RANDOM % 10))$((RANDOM % 10))"
  kill -$signal $merger 2>/dev/null
  wait $merger 2>/dev/null
  olds=0 news=0
  for f in "${files[@]}"; do
    if [ "$(cat "$dir/$f")" = "old $f" ]; then olds=$((olds + 1)); elif cmp -s "$dir/$f" "$new/$f"; then news=$((news + 1)); fi
  done
  # SIGTERM waits for the renames (held signals): all old or all new. A
  # SIGKILL between two renames may leave a mix, which the next merge repairs.
  if [ $signal = TERM ]; then
    [ $olds = ${#files[@]} ] || [ $news = ${#files[@]} ] || fail "round $round ($signal): $olds old and $news new targets"
  elif [ $news != ${#files[@]} ]; then
    "$tool" merge 500 "$build/brinmoor" "${rich[@]}" 2>/dev/null || fail "round $round: the merge after SIGKILL failed"
    for f in "${files[@]}"; do cmp -s "$dir/$f" "$new/$f" || fail "round $round: after SIGKILL and a merge, $f differs"; done
  fi
  # A killed merge may leave temporaries, which the next one removes.
  [ $signal = TERM ] && [ -n "$(comm -13 <(echo "$before") <(ls -a "$dir" | grep merge-))" ] &&
    fail "round $round: SIGTERM left temporaries"
done
"$tool" merge 500 "$build/brinmoor" "${rich[@]}" 2>/dev/null || fail "the merge after the interruptions failed"
ls -a "$dir" | grep -q merge- && fail "stale temporaries stayed after a complete merge"
for f in "${files[@]}"; do cmp -s "$dir/$f" "$new/$f" || fail "after the interruptions: $f differs"; done
# --remove-chunks: the chunk outputs go, the records stay.
"$tool" merge --remove-chunks 500 "$build/brinmoor" "${rich[@]}" 2>/dev/null || fail "merge --remove-chunks failed"
[ -e ../chunks/albopictus/rich/brinmoor_deng_europe_500/0/done ] || fail "--remove-chunks removed a record"
[ ! -e ../chunks/albopictus/rich/brinmoor_deng_europe_500/0/run/../exp/albopictus/rich/R0_deng.txt ] ||
  fail "--remove-chunks kept a chunk output"
cd - >/dev/null || exit 1

[ $failures = 0 ] && echo "chunk tool: every chunked run equals its whole run; failures, index, edges and merges hold"
exit $((failures > 0))
