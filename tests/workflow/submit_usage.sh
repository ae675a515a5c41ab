#!/usr/bin/env bash
# submit.sh without its arguments: status 2 and its usage, the comment block at its top,
# and nothing of its code.
#   usage: submit_usage.sh SOURCE_DIR
set -u
submit=$1/workflow/slurm/submit.sh
err=$(bash "$submit" 2>&1 >/dev/null)
status=$?
fail=0
[ "$status" -eq 2 ] || { echo "FAIL: status $status, not 2"; fail=1; }
printf '%s\n' "$err" | grep -q '^  *submit.sh SIZE PROGRAM' || { echo "FAIL: no usage line in: $err"; fail=1; }
expected=$(awk 'NR > 1 && /^#/ { n++; next } NR > 1 { print n; exit }' "$submit")
lines=$(printf '%s\n' "$err" | wc -l)
[ "$lines" -eq "$expected" ] || { echo "FAIL: $lines lines of usage, the comment has $expected"; fail=1; }
if printf '%s\n' "$err" | grep -Eq '^(set |here=|\[ )'; then echo "FAIL: code in the usage: $err"; fail=1; fi
[ $fail -eq 0 ] && echo "submit.sh usage: ok"
exit $fail
