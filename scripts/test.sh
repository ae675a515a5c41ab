#!/usr/bin/env bash
# Sets up a fresh machine, builds, and runs every test twice: in the plain
# build and in the AddressSanitizer/UndefinedBehaviorSanitizer build; then the
# tests that run threads once more under ThreadSanitizer. Then each
# fuzz target runs for a short fixed time, when clang's libFuzzer is at hand.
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

# The cell pipeline's threads under ThreadSanitizer: the end-to-end scenarios,
# the differential test and the stops by a signal and by a full disk, which
# run the programs on several threads.
echo "== tsan build: end-to-end and differential tests on several threads ==" >&2
cmake --preset tsan >/dev/null
cmake --build --preset tsan -j "$jobs"
# Some kernels' address-space layouts are ones ThreadSanitizer cannot run in;
# a program that only prints its help tells.
if build-tsan/brinmoor -h 2>&1 | grep -q ThreadSanitizer; then
  echo "== tsan tests skipped: ThreadSanitizer cannot run on this kernel: $(build-tsan/brinmoor -h 2>&1 | head -1) ==" >&2
else
  ctest --preset tsan -j "$jobs"
  echo "no data race found" >&2
fi

# The fuzz build needs clang-14 and its libFuzzer runtime (install-deps.sh
# --tests installs both on Debian); linking an empty target tells.
probe=$(mktemp -d)
trap 'rm -rf "$probe"' EXIT
printf 'extern "C" int LLVMFuzzerTestOneInput(const unsigned char*, unsigned long) { return 0; }\n' > "$probe/probe.cpp"
if ! command -v clang++-14 >/dev/null 2>&1; then
  echo "== fuzz targets skipped: clang++-14 is not installed (Debian: clang-14 libclang-rt-14-dev) ==" >&2
elif ! clang++-14 -fsanitize=fuzzer "$probe/probe.cpp" -o "$probe/probe" >/dev/null 2>&1; then
  echo "== fuzz targets skipped: clang++-14 cannot link libFuzzer (Debian: libclang-rt-14-dev) ==" >&2
else
  echo "== fuzz build: each target for a fixed time ==" >&2
  cmake --preset fuzz >/dev/null
  cmake --build --preset fuzz -j "$jobs"
  ctest --preset fuzz -j "$jobs"
  echo "no fuzz target failed" >&2
fi
