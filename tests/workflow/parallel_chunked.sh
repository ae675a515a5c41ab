#!/usr/bin/env bash
# The GNU parallel line of docs/clusters.md, as printed there, on the complete runs of
# both test projects (with the test's area and chunk size) and a seed from the
# environment: the merged outputs and log must equal the whole run's, byte for byte.
#
#   parallel_chunked.sh BUILD_DIR SOURCE_DIR
set -uo pipefail
build=$(cd "$1" && pwd)
source_dir=$(cd "$2" && pwd)
source "$source_dir/tests/workflow/engine_common.sh"

command -v parallel >/dev/null 2>&1 || { echo "SKIP: GNU parallel is not installed (Debian: parallel)"; exit 77; }
line=$(grep '^a="-a ' "$source_dir/docs/clusters.md")
[ -n "$line" ] || { echo "FAIL: docs/clusters.md has no GNU parallel line"; exit 1; }
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
# A seed from the environment: GSL then prints it for every suitable cell, a
# line that cells simulated again before a chunk must not add.
export GSL_RNG_SEED=4711
make_projects "$work"
whole_runs "$work" "$build"
clear_outputs "$work"

export PATH=$build:$PATH
failures=0
for project in season density; do
  program=brinmoor
  [ $project = density ] && program=calverin
  command=${line//20000/$chunk_size}
  command=${command//-a europe /-a rich }
  command=${command//brinmoor/$program}
  (cd "$work/$project/run" && bash -c "$command") > "$work/$project.log" 2>&1 ||
    { echo "FAIL: $project: the parallel line failed"; cat "$work/$project.log"; failures=$((failures + 1)); }
done
merge_succeeded() { true; }  # the line ends with the merge, checked above
check_merged "$work" "parallel" merge_succeeded rich albopictus || failures=$((failures + 1))
[ $failures = 0 ] && echo "parallel: the documented line merges to the whole runs"
exit $((failures > 0))
