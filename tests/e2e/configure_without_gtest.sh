#!/usr/bin/env bash
# The programs build without GoogleTest (the quick start's first step on a
# machine that lacks it), and a configuration with tests says what is missing.
# GoogleTest is hidden from CMake rather than removed from the machine.
# Usage: configure_without_gtest.sh CMAKE SOURCE_DIR
set -uo pipefail
cmake=$1
source=$2
work=$(mktemp -d)
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
hide=-DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON
failures=0

if ! "$cmake" -S "$source" -B "$work/programs" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF "$hide" \
    >"$work/log" 2>&1; then
  echo "FAIL: configuring the programs alone needs GoogleTest:"
  tail -n 20 "$work/log"
  failures=1
fi
if "$cmake" -S "$source" -B "$work/tests" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=ON "$hide" >"$work/log" 2>&1; then
  echo "FAIL: configuring the tests without GoogleTest succeeded"
  failures=1
elif ! grep -q "libgtest-dev" "$work/log" || ! grep -q "preset programs" "$work/log"; then
  echo "FAIL: the message does not say what is missing and how to do without it:"
  tail -n 20 "$work/log"
  failures=1
fi
[ $failures = 0 ] && echo "programs configure without GoogleTest; the tests say what they need"
exit $failures
