#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test twice: in the plain
# build and in the AddressSanitizer/UndefinedBehaviorSanitizer build.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh --tests
jobs=$(nproc 2>/dev/null || echo 2)

for preset in default sanitize; do
  echo "== $preset build ==" >&2
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done
echo "all tests passed in both builds" >&2
