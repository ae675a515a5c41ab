#!/usr/bin/env bash
# The progress line on a real terminal (a tmux pane): it shows while a run
# goes on, and the final screen holds exactly what the run prints when stderr
# is not a terminal, diagnostics on lines of their own. Also after Ctrl-C in
# the terminal, and with ARBO_NO_PROGRESS=1 the line never shows.
# The area comes through a FIFO fed in bursts, so the run lasts a few seconds
# however fast the programs are. Skipped (status 77) without tmux.
# Usage: progress_line.sh BRINMOOR CALVERIN
set -uo pipefail
source "$(dirname "$0")/generated_area.sh"

if ! command -v tmux > /dev/null; then
  echo "SKIP: tmux is not installed (scripts/install-deps.sh --tests installs it)"
  exit 77
fi
brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
work=$(mktemp -d)
export TMUX_TMPDIR=$work
tmux_() { tmux -L progress -f "$work/tmux.conf" "$@"; }
printf 'set -g history-limit 100000\nset -g status off\n' > "$work/tmux.conf"
trap '[ "$BASHPID" = "$$" ] || exit; end_feeders; tmux_ kill-server 2>/dev/null; rm -rf "$work"' EXIT
args=(-a X -c europe -s albopictus -d deng)
cells=1600

# Cells in bursts of 200, 0.3 s apart; without end when the count is -1.
paced_lines() { area_lines "$1" "$2" "$3" | awk '{ print; fflush() } NR % 200 == 0 { system("sleep 0.3") }'; }

# screen_run NAME ROOT ENV COMMAND: runs COMMAND in a fresh pane from ROOT/run;
# sets `seen` to the first progress line the pane showed, leaves the whole
# final screen, history included, in ROOT/screen. With ENV=ctrl-c, Ctrl-C is
# typed once the line shows.
screen_run() {
  local name=$1 root=$2 mode=$3 program=$4 waited=0
  printf 'cd %q && %s %q %s; echo "status=$?"; touch %q; exec sleep 600\n' "$root/run" \
    "$( [ "$mode" = off ] && echo "ARBO_NO_PROGRESS=1" )" "$program" "${args[*]}" "$root/done" > "$root/pane.sh"
  tmux_ new-session -d -x 150 -y 40 -s "$name" "bash $root/pane.sh"
  seen=""
  while [ ! -e "$root/done" ] && [ $waited -lt 1200 ]; do
    if [ -z "$seen" ]; then
      seen=$(tmux_ capture-pane -p -t "$name" | grep -m1 '^cells [0-9]')
      [ -n "$seen" ] && [ "$mode" = ctrl-c ] && tmux_ send-keys -t "$name" C-c
    fi
    sleep 0.05
    waited=$((waited + 1))
  done
  [ -e "$root/done" ] || fail "$name: the run did not end"
  tmux_ capture-pane -p -S - -E - -t "$name" | sed -e :a -e '/^\n*$/{$d;N;ba' -e '}' > "$root/screen"
  tmux_ kill-session -t "$name"
}

# The screen a run leaves when stderr is a file: its stderr and the status line.
expected_screen() {
  local root=$1 program=$2 status
  make_tree "$root"
  write_area "$root" $cells 800
  (cd "$root/run" && "$program" "${args[@]}" 2> "$root/stderr")
  status=$?
  { cat "$root/stderr"; echo "status=$status"; } > "$root/expected"
}

# fed_tree ROOT COUNT: both area files FIFOs fed in bursts without end (no
# total then) when COUNT is -1; else the covariates only, with COUNT cells, and
# the temperatures a regular file, which is counted.
fed_tree() {
  make_tree "$1"
  if [ "$2" = -1 ]; then
    feed_area "$1" -1 800 paced_lines
    return
  fi
  local area=$1/input_files/X
  area_lines temperatures "$2" 800 > "$area/wc_temp_X.csv"
  mkfifo "$area/lm_clim_covariates_X.csv"
  paced_lines covariates "$2" 800 > "$area/lm_clim_covariates_X.csv" &
  feeders+=($!)
}

for name in brinmoor calverin; do
  program=$brinmoor
  [ $name = calverin ] && program=$calverin
  expected_screen "$work/$name-ref" "$program"

  # A whole run: the line counts up; at the end only the run's own text is left.
  fed_tree "$work/$name" $cells
  screen_run "$name" "$work/$name" on "$program"
  [[ "$seen" =~ ^cells\ [0-9]+\ of\ $cells\ \([0-9.]+%\),\ [0-9]+\ suitable,\ [0-9.]+\ cells/s,\ [0-9:]+\ left$ ]] ||
    fail "$name: no progress line with the total ('$seen')"
  echo "$name: the pane showed '$seen'"
  cmp -s "$work/$name/screen" "$work/$name-ref/expected" || { fail "$name: final screen";
    diff "$work/$name-ref/expected" "$work/$name/screen" | head -5; }

  # Ctrl-C in the terminal: the line goes, the stop's message stays.
  fed_tree "$work/$name-int" -1
  screen_run "$name-int" "$work/$name-int" ctrl-c "$program"
  [[ "$seen" =~ ^cells\ [0-9]+,\ [0-9]+\ suitable,\ [0-9.]+\ cells/s$ ]] ||
    fail "$name-int: no progress line without a total before Ctrl-C ('$seen')"
  [ "$(tail -n 2 "$work/$name-int/screen")" = $'error: interrupted\nstatus=130' ] || { fail "$name-int: final screen";
    tail -n 3 "$work/$name-int/screen"; }
  grep -q '^cells [0-9]' "$work/$name-int/screen" && fail "$name-int: the progress line was left on the screen"

  # Turned off: never shown, same screen.
  fed_tree "$work/$name-off" $cells
  screen_run "$name-off" "$work/$name-off" off "$program"
  [ -z "$seen" ] || fail "$name-off: progress line shown with ARBO_NO_PROGRESS=1"
  cmp -s "$work/$name-off/screen" "$work/$name-ref/expected" || fail "$name-off: final screen"
done

[ $failures = 0 ] && echo "progress line: all cases passed"
[ $failures = 0 ]
