#!/usr/bin/env bash
# Benchmark of the report tools on a synthetic continental grid of CELLS cells (the rasters
# of bench/gis.sh): the regions file from Natural Earth's countries (gis/regions.py), the
# population at risk by country (gis/at_risk.py), a comparison of two runs on the grid
# (gis/compare_runs.py: the run and one 1.5 degrees warmer) and the report of a run with
# its PDF (gis/report.py). Each stage's wall time and peak memory are printed as ratios to
# the brinmoor run on the same area and threads, measured in the same run, with the peak
# of the whole process tree (bench/tree_memory.py). Not part of the tests: timings on a
# shared machine are noisy.
#
#   bench/report.sh [CELLS]      default 1000000
#
# Environment: BENCH_DIR keeps the work tree there (default: a temporary directory,
# removed afterwards). Needs npm's world-atlas in .deps/ and chromium for the PDF.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
cores=$(nproc)
py=/usr/bin/python3

source bench/common.sh
bench_cells 1000000 "$@"
bench_synthetic_start
quiet() { "$@" >/dev/null 2>"$work/err-setup.txt" || { tail -5 "$work/err-setup.txt" >&2; exit 1; }; }

echo "making the areas, running the programs, exporting ..." >&2
quiet "$py" gis/rasters_to_area.py --area bench --root "$root" --tavg "$r/tavg.tif" \
  --cov0 "$r/cov0.tif" --cov1 "$r/cov1.tif" --cov3 "$r/cov3.tif" --cov4 "$r/cov4.tif" \
  --population "$r/population.tif"
# the warmer run: the same cells, every monthly mean 1.5 degrees higher
mkdir -p "$root/input_files/warm"
cp "$root/input_files/bench/lm_clim_covariates_bench.csv" "$root/input_files/warm/lm_clim_covariates_warm.csv"
[ -f "$root/input_files/bench/grid_bench.json" ] &&
  cp "$root/input_files/bench/grid_bench.json" "$root/input_files/warm/grid_warm.json"
awk -F'\t' -v OFS='\t' '{ for (i = 1; i <= NF; i++) if ($i != "nan") $i = sprintf("%.4f", $i + 1.5); print }' \
  "$root/input_files/bench/wc_temp_bench.csv" >"$root/input_files/warm/wc_temp_warm.csv"

stage regions "$py" gis/regions.py --root "$root" --area bench
cp "$root/input_files/bench/regions_bench.txt" "$root/input_files/warm/regions_warm.txt"
cp "$root/input_files/bench/regions_bench_names.tsv" "$root/input_files/warm/regions_warm_names.tsv"
program='cd "$1/run" && ARBO_REGIONS="$1/input_files/$3/regions_$3.txt" exec "$2" -a "$3" -c europe -s albopictus -d deng'
stage brinmoor bash -c "$program" _ "$root" "$bin/brinmoor" bench
for area in bench warm; do
  mkdir -p "$root/exp/albopictus/$area"
  [ $area = bench ] || quiet bash -c "$program" _ "$root" "$bin/brinmoor" $area
  quiet bash -c "$program" _ "$root" "$bin/calverin" $area
  quiet "$py" gis/export_outputs.py --root "$root" --area $area --species albopictus \
    --formats tif,png
done
run=$root/exp/albopictus/bench
stage at_risk "$py" gis/at_risk.py "$run"
rm -rf "$work/comparison"
stage compare "$py" gis/compare_runs.py "$run" "$root/exp/albopictus/warm" --out "$work/comparison"
stage report_html "$py" gis/report.py "$run"
stage report_pdf "$py" gis/report.py "$run" --pdf

totals=absent
[ -f "$run/brinmoor_deng_regions.txt" ] && totals=present
echo "Report benchmark: $cells cells requested, grid $size (columns rows), $cores cores,"
echo "brinmoor on all threads with ARBO_REGIONS (its per-iteration totals: $totals);"
echo "$(awk 'NF' "$root/input_files/bench/regions_bench_names.tsv" | wc -l) countries;" \
  "page $(du -k "$run/report_deng.html" | cut -f1) kB, PDF $(du -k "$run/report_deng.pdf" | cut -f1) kB"
stage_table
