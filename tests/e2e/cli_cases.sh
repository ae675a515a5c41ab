#!/usr/bin/env bash
# Command-line faults of both programs, run as a user would, from an empty
# directory: exact stderr, nothing on stdout, exit status 1.
# Usage: cli_cases.sh BRINMOOR CALVERIN
set -uo pipefail

brinmoor=$(realpath "$1")
calverin=$(realpath "$2")
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
cd "$work"

help_brinmoor=$'\nhelp Brinmoor:\n  -a [area of interest] -c [continent] -s [mosquito species] -d [disease]\n\n'
help_calverin=$'\nhelp Calverin:\n -a [area of interest] -c [continent] -s [mosquito species] -d [disease]\n\n'
syntax=$'parser: wrong command line format\nparser: syntax error\n'

failures=0
# check PROGRAM HELP EXPECTED_STDERR ARG...; HELP in the expected text stands for the help text.
check() {
  local program=$1 help=$2 expected=$3
  shift 3
  expected=${expected//HELP/$help}
  local out err status
  out=$("$program" "$@" 2>"$work/err"; echo "status=$?")
  status=${out##*status=}
  out=${out%status=*}
  err=$(cat "$work/err"; echo x)
  err=${err%x}
  if [ "$status" != 1 ] || [ -n "$out" ] || [ "$err" != "$expected" ]; then
    echo "FAIL $(basename "$program") $*: status $status, stdout '$out', stderr:"
    printf '%s' "$err" | head -5
    failures=$((failures + 1))
  fi
}

for program in "$brinmoor" "$calverin"; do
  help=$help_brinmoor
  [ "$program" = "$calverin" ] && help=$help_calverin
  check "$program" "$help" "HELP"
  check "$program" "$help" "HELP" -a
  check "$program" "$help" "HELP" -h x
  check "$program" "$help" "HELP" --help x
  check "$program" "$help" "HELP" -help x
  check "$program" "$help" "${syntax}HELP" -a X -c
  check "$program" "$help" "${syntax}HELP" X -a Y
  check "$program" "$help" "${syntax}HELP" -a X Y
  check "$program" "$help" "${syntax}HELP" -a X -c europe -s albopictus -d
  check "$program" "$help" $'Specify the continent!\n' -a X -h Y
  check "$program" "$help" $'Specify the area!\n' -x 1
  check "$program" "$help" $'Specify the area!\n' -A X -c europe -s albopictus -d deng
  check "$program" "$help" $'Specify the mosquito species!\n' -a X -c europe
  check "$program" "$help" $'Specify the mosquito species!\n' -a X -c nowhere -d flu
  check "$program" "$help" $'Specify the disease!\n' -s albopictus -c europe -a X
  check "$program" "$help" $'continent not correct\n' -a X -c asia -s culex -d deng
  check "$program" "$help" $'continent not correct\n' -a X -c Europe -s albopictus -d deng
  check "$program" "$help" $'mosquito species not correct\n' -a X -c americas -s Aegypti -d flu
  check "$program" "$help" $'disease not correct\n' -a X -c europe -s aegypti -d dengue
  check "$program" "$help" $'disease not correct\n' -d flu -a X -c europe -s aegypti -d deng
done

if [ $failures -ne 0 ]; then
  echo "$failures command-line case(s) failed"
  exit 1
fi
echo "all command-line cases passed"
