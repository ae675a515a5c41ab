#!/usr/bin/env bash
# The merge job: joins every chunk into ../exp/<species>/<area>/. It fails,
# like the whole run, when the run stopped in one of its chunks.
# Submitted by submit.sh with: TOOL SIZE PROGRAM OPTIONS...
set -euo pipefail
tool=$1
shift
exec "$tool" merge "$@"
