#!/usr/bin/env bash
# What a user's shell, terminal and file system can do to a run, with real
# signals, links and limits:
#   1. an output that is an input (symbolic or hard link, to the table or an
#      area file), or two outputs that are one file: one line naming both,
#      status 1, no file emptied;
#   2. SIGINT, SIGTERM and SIGHUP while the outputs are being opened (a FIFO
#      output holds the opening until the test reads it): "error: interrupted",
#      128 + the signal, and no output emptied;
#   3. the same signals at random instants of whole runs at 1, 3 and 8 threads:
#      either no output touched, or every output holds the same first whole
#      cells of the complete run;
#   4. a file size limit (ulimit -f): the write fails as on a full disk,
#      "error writing file <path>", status 1, every output a prefix of the
#      complete run's;
#   5. a parameter table without end (/dev/zero): "error: out of memory",
#      status 1, no output touched;
#   6. a signal while the run waits for input that does not come (an area file
#      or the chunk index a FIFO without a writer, or whose writer stops
#      writing), at 1 and 3 threads: "error: interrupted", 128 + the signal,
#      outputs as after any interruption.
# About 20 seconds.
# Usage: signals_links_limits.sh BRINMOOR CALVERIN
set -uo pipefail
source "$(dirname "$0")/generated_area.sh"

brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
args=(-a X -c europe -s albopictus -d deng)
out_dir=../exp/albopictus/X
declare -A outputs=(
  [brinmoor]="brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt"
  [calverin]="R0_deng.txt R0_deng_sd.txt density.txt density_sd.txt"
)
program_of() { if [ "$1" = calverin ]; then echo "$calverin"; else echo "$brinmoor"; fi; }

# fresh NAME CELLS: a run tree with an area of CELLS cells and every output
# holding a line of an earlier run; its root on stdout.
fresh() {
  local root=$work/$1 area=$work/area-$2 f
  rm -rf "$root"
  make_tree "$root"
  [ -d "$area" ] || { mkdir -p "$area/input_files/X" && write_area "$area" "$2"; }
  cp "$area"/input_files/X/* "$root/input_files/X/"
  for f in brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt R0_deng_sd.txt density.txt density_sd.txt; do
    echo "earlier run: $f" > "$root/exp/albopictus/X/$f"
  done
  echo "$root"
}

# untouched ROOT NAME WHAT: every output of program NAME still holds its earlier line.
untouched() {
  local f
  for f in ${outputs[$2]}; do
    [ "$(cat "$1/exp/albopictus/X/$f" 2>/dev/null)" = "earlier run: $f" ] || { fail "$3: $f was touched"; return 1; }
  done
}

# --- 1. outputs that are inputs, or one another -----------------------------------
declare -A input_path=(
  [table]=../input_files/albopictus_alpha_w_k_m.txt
  [covariates]=../input_files/X/lm_clim_covariates_X.csv
  [temperatures]=../input_files/X/wc_temp_X.csv
)
for name in brinmoor calverin; do
  read -ra files <<< "${outputs[$name]}"
  k=0
  for input in table covariates temperatures; do
    for link in symbolic hard; do
      root=$(fresh "link-$name-$input-$link" 20)
      target=${files[$((k % ${#files[@]}))]}
      k=$((k + 1))
      in_file=$root/run/${input_path[$input]}
      before=$(md5sum < "$in_file")
      rm "$root/exp/albopictus/X/$target"
      if [ $link = symbolic ]; then
        ln -s "$(realpath "$in_file")" "$root/exp/albopictus/X/$target"
      else
        ln "$in_file" "$root/exp/albopictus/X/$target"
      fi
      what="$name, $target a $link link to the $input"
      (cd "$root/run" && OMP_NUM_THREADS=3 "$(program_of $name)" "${args[@]}" > "$root/stdout" 2> "$root/stderr")
      status=$?
      [ $status = 1 ] || fail "$what: status $status"
      expected=$'number of iterations: 5\n'"error: output $out_dir/$target is the input file ${input_path[$input]}"
      [ "$(cat "$root/stderr")" = "$expected" ] || { fail "$what: stderr"; cat "$root/stderr"; }
      [ "$(md5sum < "$in_file")" = "$before" ] || fail "$what: the input changed"
      for f in "${files[@]}"; do
        [ "$f" = "$target" ] && continue
        [ "$(cat "$root/exp/albopictus/X/$f")" = "earlier run: $f" ] || fail "$what: $f was touched"
      done
    done
  done
  # Two outputs that are one file, through either kind of link.
  for link in symbolic hard; do
    root=$(fresh "same-$name-$link" 20)
    first=${files[0]} second=${files[1]}
    rm "$root/exp/albopictus/X/$second"
    if [ $link = symbolic ]; then
      ln -s "$first" "$root/exp/albopictus/X/$second"
    else
      ln "$root/exp/albopictus/X/$first" "$root/exp/albopictus/X/$second"
    fi
    (cd "$root/run" && "$(program_of $name)" "${args[@]}" > "$root/stdout" 2> "$root/stderr")
    status=$?
    [ $status = 1 ] || fail "$name, two outputs one file ($link): status $status"
    expected=$'number of iterations: 5\n'"error: outputs $out_dir/$first and $out_dir/$second are one file"
    [ "$(cat "$root/stderr")" = "$expected" ] || { fail "$name, two outputs one file ($link): stderr"; cat "$root/stderr"; }
    [ "$(cat "$root/exp/albopictus/X/$first")" = "earlier run: $first" ] || fail "$name ($link): $first was emptied"
  done
done

# --- 2. a signal while the outputs are opened ------------------------------------
declare -A signal_number=([INT]=2 [TERM]=15 [HUP]=1)
for name in brinmoor calverin; do
  read -ra files <<< "${outputs[$name]}"
  last=${files[$((${#files[@]} - 1))]}
  for signal in INT TERM HUP; do
    root=$(fresh "opening-$name-$signal" 20)
    what="$name, SIG$signal while the outputs are opened"
    fifo=$root/exp/albopictus/X/$last
    rm "$fifo" && mkfifo "$fifo"
    (cd "$root/run" && exec env --default-signal=INT,TERM,HUP "$(program_of $name)" "${args[@]}" \
        > "$root/stdout" 2> "$root/stderr") &
    pid=$!
    # The opening of the FIFO blocks until a reader comes: the run is then past
    # the table and the area files, with the earlier outputs open.
    waited=0
    while ! grep -qE '^(fifo_open|wait_for_partner)$' "/proc/$pid/wchan" 2>/dev/null && [ $waited -lt 100 ]; do
      sleep 0.05
      waited=$((waited + 1))
    done
    kill -"$signal" "$pid"
    sleep 0.1
    cat "$fifo" > /dev/null &
    reader=$!
    wait "$pid"
    status=$?
    kill "$reader" 2>/dev/null
    wait "$reader" 2>/dev/null
    [ $status = $((128 + ${signal_number[$signal]})) ] || fail "$what: status $status"
    [ "$(cat "$root/stderr")" = $'number of iterations: 5\nerror: interrupted' ] || { fail "$what: stderr"; cat "$root/stderr"; }
    for f in "${files[@]}"; do
      [ "$f" = "$last" ] && continue
      [ "$(cat "$root/exp/albopictus/X/$f")" = "earlier run: $f" ] || fail "$what: $f was emptied"
    done
  done
done

# --- 3. signals at random instants -----------------------------------------------
cells=20000
for name in brinmoor calverin; do
  ref=$(fresh "reference-$name" $cells)
  (cd "$ref/run" && "$(program_of $name)" "${args[@]}" 2> "$ref/stderr") || fail "$name: the complete run failed"
done
RANDOM=19
declare -A seen=()
for trial in $(seq 1 30); do
  name=brinmoor
  [ $((trial % 2)) = 0 ] && name=calverin
  signals=(INT TERM HUP)
  signal=${signals[$((RANDOM % 3))]}
  threads_list=(1 3 8)
  threads=${threads_list[$((RANDOM % 3))]}
  delay=$(printf '0.%03d' $((RANDOM % 120)))
  root=$(fresh "random-$trial" $cells)
  ref=$work/reference-$name
  what="$name, SIG$signal after ${delay}s on $threads threads"
  (cd "$root/run" && OMP_NUM_THREADS=$threads exec env --default-signal=INT,TERM,HUP "$(program_of $name)" \
      "${args[@]}" > "$root/stdout" 2> "$root/stderr") &
  pid=$!
  sleep "$delay"
  kill -"$signal" "$pid" 2>/dev/null
  wait "$pid"
  status=$?
  if [ $status = 0 ]; then
    seen[finished]=1
    for f in ${outputs[$name]}; do
      cmp -s "$root/exp/albopictus/X/$f" "$ref/exp/albopictus/X/$f" || fail "$what: finished, $f differs"
    done
    continue
  fi
  [ $status = $((128 + ${signal_number[$signal]})) ] || { fail "$what: status $status"; continue; }
  if ! grep -q 'error: interrupted' "$root/stderr"; then
    # Killed before the handlers were installed: nothing was opened yet.
    seen[before]=1
    untouched "$root" $name "$what (killed at start-up)"
    continue
  fi
  [ "$(tail -n 1 "$root/stderr")" = "error: interrupted" ] || fail "$what: stderr does not end with the message"
  if [ "$(cat "$root/exp/albopictus/X/${outputs[$name]%% *}")" = "earlier run: ${outputs[$name]%% *}" ]; then
    seen[opening]=1
    untouched "$root" $name "$what (during the opening)"
    continue
  fi
  seen[cells]=1
  lines=""
  for f in ${outputs[$name]}; do
    n=$(wc -l < "$root/exp/albopictus/X/$f")
    [ -z "$lines" ] && lines=$n
    [ "$n" = "$lines" ] || fail "$what: $f has $n lines, not $lines"
    cmp -s "$root/exp/albopictus/X/$f" <(head -n "$n" "$ref/exp/albopictus/X/$f") ||
      fail "$what: $f is not the complete run's first $n lines"
  done
  rm -rf "$root"
done
echo "random signals: outcomes seen: ${!seen[*]}"

# --- 4. a file size limit --------------------------------------------------------
for name in brinmoor calverin; do
  root=$(fresh "fsize-$name" $cells)
  ref=$work/reference-$name
  for threads in 1 8; do
    (cd "$root/run" && ulimit -f 16 && OMP_NUM_THREADS=$threads "$(program_of $name)" "${args[@]}" \
        > "$root/stdout" 2> "$root/stderr")
    status=$?
    what="$name under ulimit -f 16 on $threads threads"
    [ $status = 1 ] || fail "$what: status $status"
    grep -q "^error writing file $out_dir/" "$root/stderr" || { fail "$what: no write error named"; tail -n 3 "$root/stderr"; }
    for f in ${outputs[$name]}; do
      size=$(stat -c %s "$root/exp/albopictus/X/$f")
      [ "$size" -le 16384 ] || fail "$what: $f has $size bytes"
      cmp -s "$root/exp/albopictus/X/$f" <(head -c "$size" "$ref/exp/albopictus/X/$f") ||
        fail "$what: $f is not a prefix of the complete run's"
    done
  done
done

# --- 5. a table without end ------------------------------------------------------
for name in brinmoor calverin; do
  root=$(fresh "zero-$name" 20)
  ln -sf /dev/zero "$root/input_files/albopictus_alpha_w_k_m.txt"
  (cd "$root/run" && timeout 60 "$(program_of $name)" "${args[@]}" > "$root/stdout" 2> "$root/stderr")
  status=$?
  [ $status = 1 ] || fail "$name, /dev/zero as the table: status $status"
  [ "$(cat "$root/stderr")" = "error: out of memory" ] || { fail "$name, /dev/zero as the table: stderr"; cat "$root/stderr"; }
  untouched "$root" $name "$name, /dev/zero as the table"
done

# --- 6. a signal while the run waits for input ----------------------------------
# blocked_on ROOT CASE: makes the input of CASE a FIFO, and starts its writer
# (its process id in `writer`) where the case has one.
blocked_on() {
  local area=$1/input_files/X fifo
  writer=""
  case $2 in
    covariates-unopened | covariates-stalled) fifo=$area/lm_clim_covariates_X.csv ;;
    temperatures-unopened) fifo=$area/wc_temp_X.csv ;;
    index-unopened | index-stalled) fifo=$1/index ;;
  esac
  [ -e "$fifo" ] && mv "$fifo" "$1/whole"
  mkfifo "$fifo"
  case $2 in
    covariates-stalled) (head -n 10 "$1/whole"; exec sleep 600) > "$fifo" & writer=$! ;;
    index-stalled) (exec sleep 600) > "$fifo" & writer=$! ;;
  esac
}
# waits_for_input PID NAME CASE: whether the process is program NAME (not the
# shell before its exec) and one of its threads waits in a FIFO's open or
# read, or in poll; for a stalled area file, past the opening too (the outputs
# are emptied), so that the wait is the one for the lines that do not come.
waits_for_input() {
  [ "$(readlink "/proc/$1/exe")" = "$(program_of "$2")" ] || return 1
  if [ "$3" = covariates-stalled ]; then
    [ -s "$root/exp/albopictus/X/${outputs[$2]%% *}" ] && return 1
  fi
  cat /proc/"$1"/task/*/wchan 2>/dev/null | grep -qE 'fifo_open|wait_for_partner|pipe_read|pipe_wait|poll'
}
signals=(INT TERM HUP)
k=0
for name in brinmoor calverin; do
  ref=$work/reference-$name
  for blocked in covariates-unopened temperatures-unopened covariates-stalled index-unopened index-stalled; do
    for threads in 1 3; do
      signal=${signals[$((k % 3))]}
      k=$((k + 1))
      root=$(fresh "blocked-$name-$blocked-$threads" $cells)
      what="$name, SIG$signal while waiting for the $blocked input on $threads threads"
      blocked_on "$root" $blocked
      range=()
      [[ $blocked = index-* ]] && range=(ARBO_FIRST_CELL=20 ARBO_CELL_COUNT=10 "ARBO_CELL_INDEX=$root/index")
      (cd "$root/run" && exec env --default-signal=INT,TERM,HUP OMP_NUM_THREADS=$threads "${range[@]}"           "$(program_of $name)" "${args[@]}" > "$root/stdout" 2> "$root/stderr") &
      pid=$!
      waited=0
      until waits_for_input $pid $name $blocked || [ $waited -ge 600 ]; do
        sleep 0.05
        waited=$((waited + 1))
      done
      kill -"$signal" $pid
      # A run that ignores the signal would wait for ever: it has ten seconds.
      waited=0
      while kill -0 $pid 2>/dev/null && [ $waited -lt 200 ]; do
        sleep 0.05
        waited=$((waited + 1))
      done
      if kill -0 $pid 2>/dev/null; then
        fail "$what: still running after the signal"
        kill -KILL $pid
      fi
      wait $pid
      status=$?
      [ -n "$writer" ] && { kill "$writer" 2>/dev/null; wait "$writer" 2>/dev/null; }
      [ $status = $((128 + ${signal_number[$signal]})) ] || fail "$what: status $status"
      [ "$(tail -n 1 "$root/stderr")" = "error: interrupted" ] || { fail "$what: stderr"; cat "$root/stderr"; }
      case $blocked in
        *-unopened)
          # Before the cells: no output emptied, or (the index is opened after
          # the outputs) every output empty.
          if [[ $blocked = index-* ]]; then
            for f in ${outputs[$name]}; do [ -s "$root/exp/albopictus/X/$f" ] && fail "$what: $f is not empty"; done
          else
            untouched "$root" $name "$what"
          fi ;;
        covariates-stalled)
          lines=""
          for f in ${outputs[$name]}; do
            n=$(wc -l < "$root/exp/albopictus/X/$f")
            [ -z "$lines" ] && lines=$n
            [ "$n" = "$lines" ] && [ "$n" -le 10 ] || fail "$what: $f has $n lines ($lines in the first)"
            cmp -s "$root/exp/albopictus/X/$f" <(head -n "$n" "$ref/exp/albopictus/X/$f") ||
              fail "$what: $f is not the complete run's first $n lines"
          done ;;
      esac
      [ -s "$root/stdout" ] && fail "$what: wrote to stdout"
      rm -rf "$root"
    done
  done
done

[ $failures = 0 ] && echo "signals, links and limits: all cases passed"
[ $failures = 0 ]
