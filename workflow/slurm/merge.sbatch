#!/usr/bin/env bash
# The merge job: joins every chunk into ../exp/<species>/<area>/. It fails,
# like the whole run, when the run stopped in one of its chunks. Its output
# ends with the run's state (arbo-chunks status). The run record goes to its
# default place beside the outputs,
# ../exp/<species>/<area>/<program>_<disease>_<continent>.run.json.
# Submitted by submit.sh with: TOOL [--remove-chunks] SIZE PROGRAM OPTIONS...
set -euo pipefail
tool=$1
shift
unset ARBO_RUN_RECORD
status=0
"$tool" merge "$@" || status=$?
[ "$1" = --remove-chunks ] && shift
"$tool" status "$@" || true
exit $status
