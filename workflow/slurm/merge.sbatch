#!/usr/bin/env bash
# The merge job: joins every chunk into ../exp/<species>/<area>/. It fails,
# like the whole run, when the run stopped in one of its chunks. Its output
# ends with the run's state (arbo-chunks status).
# Submitted by submit.sh with: TOOL [--remove-chunks] SIZE PROGRAM OPTIONS...
set -euo pipefail
tool=$1
shift
status=0
"$tool" merge "$@" || status=$?
[ "$1" = --remove-chunks ] && shift
"$tool" status "$@" || true
exit $status
