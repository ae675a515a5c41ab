#!/usr/bin/env bash
# Runs one fuzz target for a fixed time on a scratch copy of its seed corpus,
# so that the repository's corpus stays as committed. On a crash the input is
# printed in base64 (the log is all that a CI run leaves) and the status is 1.
#
#   run_target.sh TARGET SEED_DIR SECONDS [DICTIONARY]
set -uo pipefail
target=$1 seeds=$2 seconds=$3
dict=()
[ -n "${4:-}" ] && dict=(-dict="$4")

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir "$work/corpus" "$work/artifacts"

"$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 "${dict[@]}" \
    -artifact_prefix="$work/artifacts/" "$work/corpus" "$seeds" > "$work/log" 2>&1
status=$?
grep -E '^(#[0-9]+[[:space:]]+DONE|stat::number_of_executed_units|stat::peak_rss_mb)' "$work/log" || true
if [ $status -ne 0 ]; then
  tail -n 60 "$work/log"
  for f in "$work"/artifacts/*; do
    [ -f "$f" ] || continue
    echo "input $(basename "$f") (base64):"
    base64 "$f"
  done
  echo "$(basename "$target"): failed with status $status"
  exit 1
fi
echo "$(basename "$target"): no failure in $seconds s, corpus $(ls "$work/corpus" | wc -l) new inputs"
