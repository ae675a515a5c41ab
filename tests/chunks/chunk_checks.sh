#!/usr/bin/env bash
# What the chunk tool trusts, broken on purpose on a 40-cell area in chunks of
# 7: merge targets that are inputs, damaged chunk files and indexes, refused
# counts, a tight memory limit, the merged state (a second merge, removed
# chunk outputs, a lost target) and merges interrupted at chosen points.
# Every repair ends with the merged files equal to the whole run's.
#
#   chunk_checks.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
tool=$build/arbo-chunks
make=$source_dir/tests/workflow/make_inputs.sh
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

p=$work/p
"$make" table "$p/input_files/albopictus_alpha_w_k_m.txt" 2001 100 3000
"$make" area "$p" tiny 40 7 brinmoor mixed
mkdir -p "$p/run" "$p/exp/albopictus/tiny" "$work/expected"
opts=(-a tiny -c europe -s albopictus -d deng)
out=$p/exp/albopictus/tiny
targets=(brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt brinmoor_deng.log)
set_dir=$p/chunks/albopictus/tiny/brinmoor_deng_europe_7
cd "$p/run" || exit 1
"$build/brinmoor" "${opts[@]}" 2> "$work/expected/brinmoor_deng.log" || fail "the whole run failed"
mv "$out"/*.txt "$work/expected/"
cp -p ../input_files/albopictus_alpha_w_k_m.txt ../input_files/tiny/*.csv "$work/"

same_as_whole() {  # LABEL
  local f
  for f in "${targets[@]}"; do cmp -s "$work/expected/$f" "$out/$f" || { fail "$1: $f differs from the whole run's"; return 1; }; done
}
run_chunks() {  # INDEX...
  local i
  for i in "$@"; do "$tool" run 7 "$i" "$build/brinmoor" "${opts[@]}" 2>/dev/null || fail "chunk $i failed"; done
}
missing() { "$tool" missing 7 "$build/brinmoor" "${opts[@]}" | tr '\n' ' '; }
merge() { "$tool" merge "$@" 7 "$build/brinmoor" "${opts[@]}"; }
fresh() {  # every chunk run, nothing merged
  rm -rf ../chunks "$out" && mkdir -p "$out"
  run_chunks 0 1 2 3 4 5
}
inputs_unchanged() {  # LABEL
  cmp -s "$work/albopictus_alpha_w_k_m.txt" ../input_files/albopictus_alpha_w_k_m.txt &&
    cmp -s "$work/lm_clim_covariates_tiny.csv" ../input_files/tiny/lm_clim_covariates_tiny.csv &&
    cmp -s "$work/wc_temp_tiny.csv" ../input_files/tiny/wc_temp_tiny.csv || fail "$1: an input changed"
}

# 1. A target that is an input, through a link or as a second name: refused
# with the programs' own line, the input untouched.
fresh
while read -r target how input; do
  rm -f "$out"/*
  if [ "$how" = link ]; then ln -s "$PWD/$input" "$out/$target"; else ln "$input" "$out/$target"; fi
  status=0
  message=$(merge 2>&1) || status=$?
  [ $status = 1 ] || fail "target $target $how to $input: merge exited $status"
  [ "$message" = "error: output ../exp/albopictus/tiny/$target is the input file $input" ] ||
    fail "target $target $how to $input said: $message"
  inputs_unchanged "target $target $how to $input"
  ls -a "$out" | grep -q merge- && fail "target $target $how to $input: temporaries left"
done <<CASES
brinmoor_deng.txt link ../input_files/albopictus_alpha_w_k_m.txt
brinmoor_deng_sd.txt link ../input_files/tiny/lm_clim_covariates_tiny.csv
R0_deng.txt hard ../input_files/tiny/wc_temp_tiny.csv
brinmoor_deng.log link ../input_files/tiny/wc_temp_tiny.csv
CASES
rm -f "$out"/*

# 2. A damaged chunk: the merge refuses in one line, `missing` lists that
# chunk alone, and running what it lists makes the merge succeed.
while read -r chunk damage expected; do
  fresh
  dir=$set_dir/$chunk
  case $damage in
    log-lost) rm "$dir/stderr" ;;
    log-grown) echo extra >> "$dir/stderr" ;;
    output-cut) sed -i '$d' "$dir/run/../exp/albopictus/tiny/R0_deng.txt" ;;
    log-flipped) sed -i '1s/./X/' "$dir/stderr" ;;
    output-flipped) sed -i '1s/./X/' "$dir/run/../exp/albopictus/tiny/brinmoor_deng.txt" ;;
    output-lost) rm "$dir/run/../exp/albopictus/tiny/brinmoor_deng_sd.txt" ;;
    record-lost) rm "$dir/done" ;;
    record-without-log) sed -i '/^lines=/s/ [^ ]*$//; /^hashes=/s/ [^ ]*$//' "$dir/done" ;;
  esac
  status=0
  message=$(merge 2>&1) || status=$?
  [ $status = 1 ] || fail "$damage: merge exited $status"
  case $message in *"chunk $chunk "*"$expected"*) ;; *) fail "$damage: merge said: $message" ;; esac
  [ "$(echo "$message" | wc -l)" = 1 ] || fail "$damage: more than one line: $message"
  [ "$(missing)" = "$chunk " ] || fail "$damage: missing printed '$(missing)'"
  run_chunks $(missing)
  merge 2>/dev/null || fail "$damage: the merge after running what missing printed failed"
  same_as_whole "$damage"
done <<CASES
3 log-lost wrote no stderr
1 log-grown lines in stderr where its record says
4 log-flipped has stderr changed since its record
2 output-cut has 6 lines in R0_deng.txt where its record says 7
4 output-flipped has brinmoor_deng.txt changed since its record
5 output-lost wrote no brinmoor_deng_sd.txt
0 record-lost has not finished
2 record-without-log has a malformed completion record
CASES

# 3. The merged state. A second merge changes nothing; after --remove-chunks
# missing prints nothing and a merge is still a no-op; a lost or edited
# target makes missing list what the merge needs, and running it converges.
stamp() { stat -c '%i %Y %y' "${targets[@]/#/$out/}"; }
fresh
merge 2>/dev/null || fail "the first merge failed"
before=$(stamp)
merge --remove-chunks 2>/dev/null || fail "a second merge with --remove-chunks failed"
[ "$(stamp)" = "$before" ] || fail "a second merge replaced the targets"
[ ! -e "$set_dir/3/run/../exp/albopictus/tiny/R0_deng.txt" ] || fail "--remove-chunks on a merged run kept the outputs"
[ -e "$set_dir/3/stderr" ] && [ -e "$set_dir/3/done" ] || fail "--remove-chunks removed a log or a record"
[ -z "$(missing)" ] || fail "missing after --remove-chunks printed $(missing)"
merge 2>/dev/null || fail "a merge after --remove-chunks failed"
[ "$(stamp)" = "$before" ] || fail "a merge after --remove-chunks replaced the targets"
same_as_whole "merged, chunk outputs removed"
rm "$out/R0_deng.txt"
[ "$(missing)" = "0 1 2 3 4 5 " ] || fail "a lost target with the chunk outputs gone: missing printed '$(missing)'"
run_chunks $(missing)
merge 2>/dev/null || fail "the merge after a lost target failed"
same_as_whole "after a lost target"
echo edited >> "$out/brinmoor_deng.txt"
[ -z "$(missing)" ] || fail "an edited target with the chunk outputs there: missing printed '$(missing)'"
merge 2>/dev/null || fail "the merge after an edited target failed"
same_as_whole "after an edited target"

# 4. SIGTERM while --remove-chunks removes: a message, status 143, and the
# same command finishes the job; nothing is missing meanwhile.
fresh
merge 2>/dev/null
rm -f "$work/paused"
ARBO_TEST_MERGE_PAUSE="remove $work/paused" "$tool" merge --remove-chunks 7 "$build/brinmoor" "${opts[@]}" \
  2> "$work/term.err" &
merger=$!
for _ in $(seq 600); do [ -e "$work/paused" ] && break; sleep 0.05; done
kill -TERM $merger
wait $merger
status=$?
[ $status = 143 ] || fail "SIGTERM during the removal: status $status"
grep -q "while removing the chunk outputs: the merged files are in place; the same merge again removes the rest" \
  "$work/term.err" || fail "SIGTERM during the removal said: $(cat "$work/term.err")"
[ -e "$set_dir/5/run/../exp/albopictus/tiny/R0_deng.txt" ] || fail "the removal went on after SIGTERM"
[ -z "$(missing)" ] || fail "after an interrupted removal, missing printed $(missing)"
merge --remove-chunks 2>/dev/null || fail "the merge after an interrupted removal failed"
[ ! -e "$set_dir/5/run/../exp/albopictus/tiny/R0_deng.txt" ] || fail "the resumed removal left chunk outputs"
same_as_whole "after an interrupted removal"

# 5. SIGKILL between two renames leaves the first target new and the others
# old (what the README says it can leave); the next merge makes them all new.
fresh
for f in "${targets[@]}"; do echo "old $f" > "$out/$f"; done
rm -f "$work/paused"
ARBO_TEST_MERGE_PAUSE="rename $work/paused" "$tool" merge 7 "$build/brinmoor" "${opts[@]}" 2>/dev/null &
merger=$!
for _ in $(seq 600); do [ -e "$work/paused" ] && break; sleep 0.05; done
kill -KILL $merger
wait $merger 2>/dev/null
olds=0
for f in "${targets[@]}"; do [ "$(cat "$out/$f")" = "old $f" ] && olds=$((olds + 1)); done
cmp -s "$work/expected/${targets[0]}" "$out/${targets[0]}" && [ $olds = 3 ] ||
  fail "SIGKILL between renames left $olds old targets and ${targets[0]} $(cmp -s "$work/expected/${targets[0]}" "$out/${targets[0]}" && echo new || echo old)"
[ -z "$(missing)" ] || fail "after SIGKILL between renames, missing printed $(missing)"
merge 2>/dev/null || fail "the merge after SIGKILL between renames failed"
same_as_whole "after SIGKILL between renames"
ls -a "$out" | grep -q merge- && fail "the merge after SIGKILL left temporaries"

# 6. A damaged index: the program given it refuses in one line; the tool
# makes it again, byte for byte as it was, before a chunk seeks by it.
fresh
index=$p/chunks/albopictus/tiny/brinmoor_7.index
cp "$index" "$work/index.good"
header=208  # bytes before the entries
entry=$(( ($(stat -c %s "$index") - header) / 6 ))  # 6 entries
flip() {  # OFFSET: one bit of the byte there
  local byte
  byte=$(od -An -tu1 -j "$1" -N1 "$index" | tr -d ' ')
  printf "$(printf '\\%03o' $((byte ^ 1)))" | dd of="$index" bs=1 seek="$1" conv=notrunc 2>/dev/null
}
while read -r damage chunk expected; do
  cp "$work/index.good" "$index"
  case $damage in
    covariate-offset) flip $((header + 3 * entry + 8)) ;;
    temperature-offset) flip $((header + 3 * entry + 16)) ;;
    carried-value) flip $((header + 3 * entry + 40)) ;;
    checksum) flip $((header + 4 * entry - 1)) ;;
    swapped) head -c $((header + 2 * entry)) "$work/index.good" > "$index"
      tail -c +$((header + 3 * entry + 1)) "$work/index.good" | head -c "$entry" >> "$index"
      tail -c +$((header + 2 * entry + 1)) "$work/index.good" | head -c "$entry" >> "$index"
      tail -c +$((header + 4 * entry + 1)) "$work/index.good" >> "$index" ;;
    cut) truncate -s $((header + 3 * entry + 5)) "$index" ;;
    header) flip 60 ;;
  esac
  message=$(ARBO_FIRST_CELL=$((chunk * 7)) ARBO_CELL_COUNT=7 ARBO_CELL_INDEX=$index "$build/brinmoor" "${opts[@]}" 2>&1 >/dev/null)
  status=$?
  [ $status = 1 ] || fail "index $damage: the program exited $status"
  [ "$message" = "error: cannot use the cell index $index: $expected" ] || fail "index $damage: the program said: $message"
  rm -f "$set_dir/$chunk/done"
  message=$("$tool" run 7 "$chunk" "$build/brinmoor" "${opts[@]}" 2>&1) || fail "index $damage: chunk $chunk failed: $message"
  case $message in "arbo-chunks: the chunk index ../chunks/albopictus/tiny/brinmoor_7.index "*": making it again") ;;
    *) fail "index $damage: the tool said: $message" ;; esac
  cmp -s "$work/index.good" "$index" || fail "index $damage: the index made again differs"
  merge 2>/dev/null || fail "index $damage: the merge failed"
  same_as_whole "index $damage"
  # merge and missing check every entry: a damage they meet is repaired too.
  cp "$work/index.good" "$index" && flip $((header + 5 * entry + 8))
  [ -z "$(missing 2>/dev/null)" ] || fail "index $damage: missing listed chunks for a damaged index"
  cmp -s "$work/index.good" "$index" || fail "index $damage: missing did not make the index again"
done <<CASES
covariate-offset 3 it is damaged: entry 3 fails its checksum
temperature-offset 3 it is damaged: entry 3 fails its checksum
carried-value 3 it is damaged: entry 3 fails its checksum
checksum 3 it is damaged: entry 3 fails its checksum
swapped 3 it is damaged: entry 2 is not the entry of its chunk
cut 3 it is damaged: it is cut short
header 3 it cannot be read
CASES

# 7. A refused count leaves no file: missing, dangling or non-file area files.
rm -rf ../chunks
mkdir -p "$work/moved" ../chunks/albopictus
while read -r what file; do
  path=../input_files/tiny/$file
  mv "$path" "$work/moved/$file"
  case $what in
    dangling) ln -s /nonexistent "$path" ;;
    directory) mkdir "$path" ;;
  esac
  status=0
  message=$("$tool" count 7 "$build/brinmoor" "${opts[@]}" 2>&1) || status=$?
  [ $status = 1 ] || fail "count with $what $file exited $status"
  case $message in "arbo-chunks: cannot read $path: "*) ;; *) fail "count with $what $file said: $message" ;; esac
  [ -z "$(ls -A ../chunks/albopictus)" ] || fail "count with $what $file left $(find ../chunks)"
  rm -rf "$path" && mv "$work/moved/$file" "$path"
done <<CASES
missing lm_clim_covariates_tiny.csv
missing wc_temp_tiny.csv
dangling wc_temp_tiny.csv
directory lm_clim_covariates_tiny.csv
CASES

# 8. Under a tight memory limit every command ends with at most one line and
# status 0 or 1, never an abort.
fresh
# A sanitizer's runtime reserves terabytes of address space and must be the
# first library loaded: it runs under neither a memory limit nor LD_PRELOAD.
sanitized=no
ldd "$tool" 2>/dev/null | grep -q -E 'lib(a|t)san' && sanitized=yes
# From the least address space in which the tool loads at all (the dynamic
# loader's own failure, 127, is not the tool's): its libraries' size moves
# with the build.
floor=4096
while [ $sanitized = no ] && [ $floor -lt 65536 ]; do
  status=0
  (ulimit -v $floor; "$tool" >/dev/null 2>&1) || status=$?
  [ $status != 127 ] && break
  floor=$((floor + 256))
done
[ $sanitized = yes ] && echo "SKIP part 8: a sanitizer build runs under no memory limit"
limits=()
[ $sanitized = no ] && limits=($floor $((floor + 1024)) $((floor + 3072)))
for limit in "${limits[@]}"; do
  for command in count missing merge run; do
    args=(7 "$build/brinmoor" "${opts[@]}")
    [ $command = run ] && args=(7 2 "$build/brinmoor" "${opts[@]}")
    status=0
    message=$(ulimit -v $limit; "$tool" $command "${args[@]}" 2>&1 >/dev/null) || status=$?
    case $status in 0 | 1) ;; *) fail "$command under $limit kB exited $status: $message" ;; esac
    [ "$(printf '%s' "$message" | grep -c '')" -le 1 ] || fail "$command under $limit kB said: $message"
  done
done

# 9. The status view of a run with chunks of every kind: done, failed (its
# reason), running (host and pid), lost (a tool killed outright), missing.
fresh
rm -rf ../chunks "$work/release" "$work"/held-*
run_chunks 0 1
mkdir -p "$work/bin"
cat > "$work/bin/brinmoor" <<WRAPPER
#!/usr/bin/env bash
case \${ARBO_FIRST_CELL:-} in
  14) echo "error writing file ../exp/x" >&2; exit 1 ;;
  21 | 28) touch "$work/held-\$ARBO_FIRST_CELL"
    for _ in \$(seq 600); do [ -e "$work/release" ] && break; sleep 0.1; done ;;
esac
exec "$build/brinmoor" "\$@"
WRAPPER
chmod +x "$work/bin/brinmoor"
"$tool" run 7 2 "$work/bin/brinmoor" "${opts[@]}" 2>/dev/null && fail "the failing chunk 2 succeeded"
"$tool" run 7 3 "$work/bin/brinmoor" "${opts[@]}" 2>/dev/null &
running=$!
"$tool" run 7 4 "$work/bin/brinmoor" "${opts[@]}" 2>/dev/null &
lost=$!
for _ in $(seq 600); do [ -e "$work/held-21" ] && [ -e "$work/held-28" ] && break; sleep 0.05; done
kill -KILL $lost
wait $lost 2>/dev/null
view=$("$tool" status 7 brinmoor "${opts[@]}")
expected_first="albopictus/tiny brinmoor deng europe, chunks of 7: 6 chunks: 2 done, 1 running, 2 failed, 1 missing; cells 14 of 40 done; about "
case $(echo "$view" | head -n 1) in "$expected_first"*" of chunk time left ("*" ms a cell)") ;; *) fail "status said: $view" ;; esac
echo "$view" | grep -qx "  chunk 2 (cells 14 to 20) failed: $work/bin/brinmoor ended with status 1 (error writing file ../exp/x): no record, run it again" ||
  fail "status gave no reason for chunk 2: $view"
echo "$view" | grep -q "^  chunk 3 (cells 21 to 27) running on $(hostname), pid $running, for [0-9]* s$" ||
  fail "status did not show chunk 3 running: $view"
echo "$view" | grep -qx "  chunk 4 (cells 28 to 34) failed: its tool (pid $lost) ended without a record: killed?" ||
  fail "status did not show the killed chunk 4: $view"
[ "$(echo "$view" | wc -l)" = 4 ] || fail "status printed other lines: $view"
touch "$work/release"
wait $running || fail "the held chunk 3 failed"
run_chunks 2 4 5
[ "$("$tool" status)" = "albopictus/tiny brinmoor deng europe, chunks of 7: 6 chunks: 6 done, 0 running, 0 failed, 0 missing; cells 40 of 40 done; ready to merge" ] ||
  fail "status of a finished run: $("$tool" status)"
merge 2>/dev/null
case $("$tool" status) in *"6 done, 0 running, 0 failed, 0 missing; cells 40 of 40 done; merged") ;; *) fail "status of a merged run: $("$tool" status)" ;; esac
same_as_whole "the run behind the status view"

# 10. The index is tied to the area files' content and times, not to their
# device number, which a network file system may show differently on every
# node: under a shim that gives every file another device number, a chunk
# and missing keep the index and the program accepts it.
if command -v cc >/dev/null 2>&1; then
  cat > "$work/shim.c" <<'SHIM'
#define _GNU_SOURCE
#include <dlfcn.h>
#include <sys/stat.h>
#define SHIFTED(name, args, call, target)                 \
  int name args {                                          \
    static int (*real) args;                               \
    if (!real) real = dlsym(RTLD_NEXT, #name);             \
    int r = real call;                                     \
    if (r == 0) (target)->st_dev ^= 0x5a5a;               \
    return r;                                              \
  }
SHIFTED(stat, (const char* p, struct stat* s), (p, s), s)
SHIFTED(lstat, (const char* p, struct stat* s), (p, s), s)
SHIFTED(fstat, (int fd, struct stat* s), (fd, s), s)
SHIFTED(fstatat, (int d, const char* p, struct stat* s, int f), (d, p, s, f), s)
SHIFTED(stat64, (const char* p, struct stat64* s), (p, s), s)
SHIFTED(fstat64, (int fd, struct stat64* s), (fd, s), s)
SHIM
  if [ $sanitized = yes ]; then
    echo "SKIP part 10: a sanitizer's runtime must come before the stat shim"
  elif cc -shared -fPIC -o "$work/shim.so" "$work/shim.c" -ldl 2>"$work/shim.err"; then
    fresh
    covariates=../input_files/tiny/lm_clim_covariates_tiny.csv
    device() { /usr/bin/python3 -c 'import os, sys; print(os.stat(sys.argv[1]).st_dev)' "$1"; }
    [ "$(LD_PRELOAD=$work/shim.so device $covariates)" != "$(device $covariates)" ] || fail "the shim changes no device number"
    before=$(stat -c '%i %Y' "$index")
    rm "$set_dir/3/done"
    message=$(LD_PRELOAD=$work/shim.so "$tool" run 7 3 "$build/brinmoor" "${opts[@]}" 2>&1) || fail "chunk 3 under another device number: $message"
    [ -z "$(LD_PRELOAD=$work/shim.so "$tool" missing 7 "$build/brinmoor" "${opts[@]}")" ] || fail "missing under another device number"
    [ "$(stat -c '%i %Y' "$index")" = "$before" ] || fail "another device number made the index again"
    message=$(LD_PRELOAD=$work/shim.so ARBO_FIRST_CELL=14 ARBO_CELL_INDEX=$index "$build/brinmoor" "${opts[@]}" 2>&1 >/dev/null) ||
      fail "the program refused the index under another device number: $message"
    merge 2>/dev/null || fail "the merge after a chunk under another device number failed"
    same_as_whole "a chunk under another device number"
  else
    echo "SKIP part 10: the shim does not build: $(head -n 3 "$work/shim.err")"
  fi
else
  echo "SKIP part 10: no C compiler for the stat shim"
fi

# 11. One index for every run of the area it fits: another disease on another
# continent uses the one the first run made, and its merge is its whole run;
# the other program has its own.
fresh
before=$(stat -c '%i %Y %Z' "$index")
other=(-a tiny -c americas -s albopictus -d chik)
mkdir -p "$work/other"
whole_status=0
"$build/brinmoor" "${other[@]}" 2> "$work/other/brinmoor_chik.log" || whole_status=$?
mv "$out"/*.txt "$work/other/"
n=$("$tool" count 7 "$build/brinmoor" "${other[@]}")
for i in $(seq 0 $((n - 1))); do "$tool" run 7 "$i" "$build/brinmoor" "${other[@]}" 2>/dev/null; done
status=0
"$tool" merge 7 "$build/brinmoor" "${other[@]}" 2>/dev/null || status=$?
[ $status = $whole_status ] || fail "chik on americas: merge status $status, whole run $whole_status"
for f in brinmoor_chik.txt brinmoor_chik_sd.txt R0_chik.txt brinmoor_chik.log; do
  cmp -s "$work/other/$f" "$out/$f" || fail "chik on americas through the shared index: $f differs"
done
[ "$(stat -c '%i %Y %Z' "$index")" = "$before" ] || fail "another disease and continent made the index again"
"$tool" count 7 "$build/calverin" "${opts[@]}" >/dev/null || fail "calverin's count failed"
[ -e ../chunks/albopictus/tiny/calverin_7.index ] || fail "calverin has no index of its own"
[ "$(stat -c '%i %Y %Z' "$index")" = "$before" ] || fail "calverin's count made brinmoor's index again"

[ $failures = 0 ] && echo "chunk checks: inputs guarded, damage found and repaired, merged state kept"
exit $((failures > 0))
