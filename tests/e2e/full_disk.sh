#!/usr/bin/env bash
# A disk that fills up in a long run: the output directory is a 64 KiB tmpfs
# and the area never ends (both area files are FIFOs fed without end). The run
# must stop by itself within a cell of the failed write, name each failed file
# on a line of its own, exit 1, and every byte it wrote must be what a run
# with room to write gives for the same cells.
# Needs root to mount the tmpfs; skipped otherwise (status 77, reason printed).
# Usage: full_disk.sh BRINMOOR CALVERIN
set -uo pipefail
source "$(dirname "$0")/generated_area.sh"

if [ "$(id -u)" != 0 ]; then
  echo "SKIP: mounting the small tmpfs that stands for a full disk needs root"
  exit 77
fi
brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
work=$(mktemp -d)
mounts=()
cleanup() {
  local m
  end_feeders
  for m in "${mounts[@]}"; do umount "$m" 2>/dev/null; done
  rm -rf "$work"
}
trap cleanup EXIT
args=(-a X -c europe -s albopictus -d deng)

# full_run NAME PROGRAM FILE...
full_run() {
  local name=$1 program=$2
  shift 2
  local root=$work/$name ref=$work/$name-ref status f
  make_tree "$root"
  local out=$root/exp/albopictus/X area=$root/input_files/X
  if ! mount -t tmpfs -o size=64k tmpfs "$out" 2> "$work/mount.err"; then
    echo "SKIP: cannot mount a tmpfs here: $(cat "$work/mount.err")"
    exit 77
  fi
  mounts+=("$out")
  feed_area "$root" -1

  # An area without end: only the full disk can end this run.
  (cd "$root/run" && timeout 120 "$program" "${args[@]}" > "$root/stdout" 2> "$root/stderr")
  status=$?
  [ "$status" = 124 ] && { fail "$name: still computing into the full disk after 120 s"; return; }
  [ "$status" = 1 ] || fail "$name: status $status"
  [ -s "$root/stdout" ] && fail "$name: wrote to stdout"

  # stderr: the iteration count, then one line per failed file, each at most once.
  local expected_lines=("number of iterations: 5") line seen=" " failed=0
  mapfile -t lines < "$root/stderr"
  [ "${lines[0]:-}" = "${expected_lines[0]}" ] || fail "$name: first stderr line '${lines[0]:-}'"
  for line in "${lines[@]:1}"; do
    f=${line#error writing file ../exp/albopictus/X/}
    if [ "$f" = "$line" ] || [[ " $* " != *" $f "* ]]; then
      fail "$name: unexpected stderr line '$line'"
    elif [[ "$seen" == *" $f "* ]]; then
      fail "$name: $f named twice"
    fi
    seen+="$f "
    failed=$((failed + 1))
  done
  [ $failed -ge 1 ] || fail "$name: no file named as failed"

  # Every byte written is right: each file is a prefix of the run with room.
  mkdir -p "$work/$name-files"
  cp "$out"/* "$work/$name-files/"
  local cells=0 n bytes=0
  for f in "$@"; do
    n=$(wc -l < "$work/$name-files/$f")
    [ "$n" -gt $cells ] && cells=$n
    bytes=$((bytes + $(stat -c %s "$work/$name-files/$f")))
  done
  [ $bytes -ge 32768 ] || fail "$name: only $bytes bytes written before the stop"
  make_tree "$ref"
  write_area "$ref" $((cells + 1))
  (cd "$ref/run" && "$program" "${args[@]}" > /dev/null 2>&1) || fail "$name: the run with room failed"
  for f in "$@"; do
    cmp -s -n "$(stat -c %s "$work/$name-files/$f")" "$work/$name-files/$f" "$ref/exp/albopictus/X/$f" ||
      fail "$name: $f differs from the run with room"
  done
  echo "$name: stopped after at most $cells cells, $bytes bytes written, $failed file(s) named"
}

full_run brinmoor "$brinmoor" brinmoor_deng.txt brinmoor_deng_sd.txt R0_deng.txt
full_run calverin "$calverin" R0_deng.txt R0_deng_sd.txt density.txt density_sd.txt

[ $failures = 0 ] && echo "full disk: all cases passed"
[ $failures = 0 ]
