#!/usr/bin/env bash
# Benchmark of the GIS path on a synthetic continental grid of CELLS cells: the rasters
# (twelve monthly means, four covariates, a population grid 16 times finer) made into an
# area by gis/rasters_to_area.py, both programs run on all threads, and every export of
# gis/export_outputs.py. Each stage's wall time and peak memory are printed as ratios to
# the brinmoor run on the same area, measured in the same run: the largest process's peak
# (/usr/bin/time -v) and the peak of the whole process tree (the sum of its processes'
# proportional set sizes, bench/tree_memory.py), as the export works in several processes.
# Not part of the tests: timings on a shared machine are noisy.
#
#   bench/gis.sh [CELLS]      default 1000000
#
# Environment: BENCH_DIR keeps the work tree there (default: a temporary directory,
# removed afterwards).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
cores=$(nproc)
py=/usr/bin/python3

source bench/common.sh
bench_cells 1000000 "$@"
bench_synthetic_start

area=(--area bench --root "$root" --tavg "$r/tavg.tif" --cov0 "$r/cov0.tif" --cov1 "$r/cov1.tif"
      --cov3 "$r/cov3.tif" --cov4 "$r/cov4.tif" --population "$r/population.tif")
stage rasters_to_area "$py" gis/rasters_to_area.py "${area[@]}"
program='cd "$1/run" && exec "$2" -a bench -c europe -s albopictus -d deng'
stage brinmoor bash -c "$program" _ "$root" "$bin/brinmoor"
stage calverin bash -c "$program" _ "$root" "$bin/calverin"
for formats in tif nc csv png tif,nc,csv,png; do
  rm -rf "$work/gis-$formats"
  stage "export_$formats" "$py" gis/export_outputs.py --root "$root" --area bench \
    --species albopictus --formats "$formats" --out "$work/gis-$formats"
  rm -rf "$work/gis-$formats"
done

suitable=$(awk '$1 != "nan" && $1 + 0 > 0' "$root/exp/albopictus/bench/brinmoor_deng.txt" | wc -l)
echo "GIS benchmark: $cells cells requested, grid $size (columns rows), $cores cores,"
echo "brinmoor and calverin on all threads; $suitable cells with a season longer than 0 days"
stage_table
