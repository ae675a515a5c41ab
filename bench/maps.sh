#!/usr/bin/env bash
# Benchmark of the PNG maps: the seconds gis/maps.py takes to draw each map of a directory
# of an export's GeoTIFFs (with its cell_classes.tif), the median of REPEATS draws after one
# not counted, with the outlines read once for the grid. Given a git revision BASE, the
# maps of that revision's gis/ are drawn in turn with these, and each ratio printed.
# Not part of the tests: timings on a shared machine are noisy.
#
#   bench/maps.sh GIS_DIR [REPEATS [BASE]]      e.g. bench/maps.sh out/gis 3 main
#
# A GIS_DIR: `export_outputs.py --formats tif` of any run, e.g. of the area that bench/gis.sh
# builds with BENCH_DIR set (it keeps $BENCH_DIR/project).
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
if [ $# -lt 1 ] || [ ! -d "$1" ]; then
  echo "usage: bench/maps.sh GIS_DIR [REPEATS [BASE]]" >&2
  exit 2
fi
gis_dir=$(cd "$1" && pwd)
repeats=${2:-3}
case "$repeats" in '' | *[!0-9]* | 0) echo "REPEATS: give a number above 0" >&2; exit 2 ;; esac
base_tools=()
if [ -n "${3:-}" ]; then
  base=$(mktemp -d)
  trap 'rm -rf "$base"' EXIT
  git -C "$repo" archive "$3" gis | tar -x -C "$base"
  base_tools=("$base/gis")
fi
/usr/bin/python3 bench/maps_bench.py "$gis_dir" "$repeats" "$repo/gis" "${base_tools[@]}"
