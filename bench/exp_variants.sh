#!/usr/bin/env bash
# glibc picks its exp by processor: an FMA variant where the processor has
# FMA and AVX2, an SSE2 one otherwise, whose results differ in about 0.07 %
# of arguments by one ulp. This runs both programs on the example area
# (1000 cells, both species, every disease) with the variant the machine
# picks and with the other one forced by GLIBC_TUNABLES, and reports for each
# output file how many of its lines differ between the two; it also checks
# that under each variant the fast evaluation writes the same files as the
# literal one (ARBO_EVALUATION=literal), as the differential test does.
# Not part of the tests: it takes a few minutes.
#
#   bench/exp_variants.sh
#
# Environment: BENCH_DIR keeps the work tree there; EXP_TUNABLES overrides the
# tunable that turns the FMA variant off (default glibc.cpu.hwcaps=-AVX2,-FMA,
# the names of glibc 2.33 and later; 2.26 to 2.32 spelt them -AVX2_Usable,-FMA_Usable).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
tunables=${EXP_TUNABLES:-glibc.cpu.hwcaps=-AVX2,-FMA}

source bench/common.sh
bench_build brinmoor calverin make_example exp_probe

bench_temporary_workdir

echo "glibc $(getconf GNU_LIBC_VERSION | cut -d' ' -f2); processor $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -n 1)"
read -r probed differ < <(EXP_TUNABLES=$tunables "$bin/bench/exp_probe" 1000000)
echo "exp on $probed arguments in [-30, 30]: $differ results differ under GLIBC_TUNABLES=$tunables"
[ "$differ" != 0 ] || echo "  (the same exp either way: this machine has one variant, or this glibc spells the tunable otherwise)"
"$bin/example/make_example" "$work/tree" >/dev/null

# run TAG PROGRAM SPECIES DISEASE [VAR=value...]: one run; its outputs and stderr into $work/out/TAG.
run() {
  local tag=$1 program=$2 species=$3 disease=$4 out=$work/out/$1
  shift 4
  rm -rf "$out" "$work/tree/exp/$species/europe_demo" && mkdir -p "$out" "$work/tree/exp/$species/europe_demo"
  (cd "$work/tree/run" && env -u GLIBC_TUNABLES "$@" "$bin/$program" -a europe_demo -c europe -s "$species" \
    -d "$disease" 2>"$out/stderr") || echo "status $?" >>"$out/stderr"
  cp "$work/tree/exp/$species/europe_demo"/* "$out/"
}

# differing_lines A B: lines of B that differ from the line at the same place in A.
differing_lines() { awk 'NR == FNR { line[FNR] = $0; next } line[FNR] != $0 { n++ } END { print n + 0 }' "$1" "$2"; }

status=0
printf '%-28s %-26s %8s %s\n' "program species disease" "file" lines "lines that differ between the variants"
for program in brinmoor calverin; do
  for species in albopictus aegypti; do
    for disease in deng chik zika; do
      run machine "$program" "$species" "$disease" OMP_NUM_THREADS=4
      run other "$program" "$species" "$disease" OMP_NUM_THREADS=4 GLIBC_TUNABLES="$tunables"
      run machine_literal "$program" "$species" "$disease" OMP_NUM_THREADS=4 ARBO_EVALUATION=literal
      run other_literal "$program" "$species" "$disease" OMP_NUM_THREADS=4 ARBO_EVALUATION=literal \
        GLIBC_TUNABLES="$tunables"
      for f in "$work/out/machine"/*; do
        name=$(basename "$f")
        printf '%-28s %-26s %8s %s\n' "$program $species $disease" "$name" "$(wc -l <"$f")" \
          "$(differing_lines "$f" "$work/out/other/$name")"
      done
      for variant in machine other; do
        if ! diff -r "$work/out/$variant" "$work/out/${variant}_literal" >/dev/null; then
          echo "  FAST AND LITERAL DIFFER under the $variant variant"
          status=1
        fi
      done
    done
  done
done
[ "$status" = 0 ] && echo "fast and literal evaluation: the same files under each variant"
exit $status
