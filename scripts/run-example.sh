#!/usr/bin/env bash
# Quick start: installs what is missing, builds the programs, creates the synthetic
# example area if it is absent, runs brinmoor and calverin on it, draws the outputs as
# PNG maps, GeoTIFFs and an interactive web map, writes the population at risk by
# country and a report (HTML and PDF), and reports where they are and how many cells of
# each class the run had.
#
#   scripts/run-example.sh [species [disease [continent]]]
#
#   species    albopictus (default) or aegypti
#   disease    deng (default), chik or zika
#   continent  europe (default) or americas: the occurrence regression to use
#
# The example tree is example-run/ at the repository root (set EXAMPLE_DIR to put it
# elsewhere). It is created once; delete it to get a fresh copy.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)

usage() {
  sed -n '2,14p' "$0" | sed 's/^# \{0,1\}//' >&2
  exit 2
}
case "${1:-}" in -h | --help | -help) usage ;; esac
[ $# -le 3 ] || usage

species=${1:-albopictus}
disease=${2:-deng}
continent=${3:-europe}
case "$species" in albopictus | aegypti) ;; *) echo "unknown species: $species" >&2; usage ;; esac
case "$disease" in deng | chik | zika) ;; *) echo "unknown disease: $disease" >&2; usage ;; esac
case "$continent" in europe | americas) ;; *) echo "unknown continent: $continent" >&2; usage ;; esac

area=europe_demo
example_dir=${EXAMPLE_DIR:-$repo/example-run}
mkdir -p "$example_dir"
example_dir=$(cd "$example_dir" && pwd)
started=$SECONDS

# --- dependencies and build ----------------------------------------------------------
bash scripts/install-deps.sh --maps
echo "building brinmoor, calverin and the example generator (build-programs/) ..."
# The programs alone: no tests, so GoogleTest is not needed.
cmake --preset programs >/dev/null
cmake --build --preset programs -j "$(nproc 2>/dev/null || echo 2)" \
  --target brinmoor calverin make_example >/dev/null
bin=$repo/build-programs

# --- example tree ------------------------------------------------------------------------
inputs=$example_dir/input_files
if [ ! -f "$inputs/albopictus_alpha_w_k_m.txt" ] || [ ! -f "$inputs/aegypti_alpha_w_k_m.txt" ] ||
  [ ! -f "$inputs/$area/lm_clim_covariates_$area.csv" ] || [ ! -f "$inputs/$area/wc_temp_$area.csv" ]; then
  echo "creating the synthetic example area '$area' in $example_dir ..."
  "$bin/example/make_example" "$example_dir"
fi
out=$example_dir/exp/$species/$area
mkdir -p "$out" "$example_dir/run"  # the programs create no directory

# The countries of the cells (Natural Earth), for brinmoor's totals by region.
regions=$inputs/$area/regions_$area.txt
if [ ! -f "$regions" ]; then
  /usr/bin/python3 gis/regions.py --root "$example_dir" --area "$area" >/dev/null ||
    echo "note: no regions file (see the message above): the report has no table by country" >&2
fi

# --- the two programs ----------------------------------------------------------------
# Both run from run/ and read ../input_files, write ../exp. Their diagnostics go to a
# log file beside the outputs, and each leaves its run record there (what it ran on,
# its version and cell counts), unless ARBO_RUN_RECORD names another place.
run_program() {
  local program=$1 log=$out/$1_$disease.log status=0
  local record=${ARBO_RUN_RECORD:-../exp/$species/$area/${program}_${disease}_${continent}.run.json}
  echo "running $program -a $area -c $continent -s $species -d $disease ..."
  local extra=()
  # brinmoor's per-iteration totals by country, for the population at risk
  [ "$program" = brinmoor ] && [ -f "$regions" ] && extra=(ARBO_REGIONS="$regions")
  (cd "$example_dir/run" &&
    env ARBO_RUN_RECORD="$record" "${extra[@]}" "$bin/$program" -a "$area" -c "$continent" -s "$species" -d "$disease") \
    2>"$log" || status=$?
  if [ "$status" -ne 0 ]; then
    echo "$program failed with exit status $status; the end of its log $log:" >&2
    tail -n 20 "$log" >&2
    exit 1
  fi
}

r0=$out/R0_$disease.txt
run_program brinmoor
# calverin writes the same R0 file; keep brinmoor's until the two can be compared.
r0_brinmoor=$(mktemp "$out/.R0_$disease.brinmoor.XXXXXX")
trap 'rm -f "$r0_brinmoor"' EXIT
cp "$r0" "$r0_brinmoor"
run_program calverin
if cmp -s "$r0" "$r0_brinmoor"; then
  r0_note="written by both programs, with identical content"
else
  cp "$r0_brinmoor" "$out/R0_${disease}_brinmoor.txt"
  r0_note="calverin's; brinmoor's differing version is kept as R0_${disease}_brinmoor.txt"
fi

# --- maps and GeoTIFFs ---------------------------------------------------------------
echo "drawing the maps and writing the GeoTIFFs ..."
gis=$out/gis
maps=$(/usr/bin/python3 gis/export_outputs.py --root "$example_dir" --area "$area" \
  --species "$species" --disease "$disease" --continent "$continent" --formats tif,png \
  --out "$gis")
echo "writing the web map ..."
webmap=$(/usr/bin/python3 gis/webmap.py "$gis" --out "$gis/webmap")

# --- population at risk and the report ---------------------------------------------------
at_risk=""
if [ -f "$regions" ]; then
  echo "writing the population at risk by country ..."
  at_risk=$(/usr/bin/python3 gis/at_risk.py "$out" --disease "$disease" 2>/dev/null | tail -1) || at_risk=""
fi
echo "writing the report ..."
pdf_option=()
command -v chromium >/dev/null 2>&1 && pdf_option=(--pdf)
report=$(/usr/bin/python3 gis/report.py "$out" --disease "$disease" "${pdf_option[@]}")

# --- cell classes ----------------------------------------------------------------------
# One line per cell in every file, in the same order. The classes as brinmoor sorts them:
#   missing data  brinmoor wrote nan as the season length
#   few people    the population field of the covariate line is 10 or less
#   unsuitable    calverin wrote twelve zero densities and zero deviations
#   suitable      all other cells: simulated by both programs
summary=$(paste "$inputs/$area/lm_clim_covariates_$area.csv" "$out/brinmoor_$disease.txt" \
  "$out/brinmoor_${disease}_sd.txt" "$r0" "$out/density.txt" "$out/density_sd.txt" \
  "$out/R0_${disease}_sd.txt" | awk -F'\t' '
  # fields: 1-9 covariate line, 10 season mean, 11 season sd, 12-23 R0,
  #         24-35 density, 36 density sd, 37 R0 sd
  $10 == "" { next }  # no output line: the temperature file ended first
  { cells++ }
  $10 == "nan" { missing++; next }
  $9 + 0 <= 10 {
    few++
    if ($10 != "0.0" || $11 != "0.0") odd++
    if ($36 != "0.000000") few_simulated++
    next
  }
  {
    zero = ($36 == "0.000000" && $37 == "0.000000")
    for (i = 24; i <= 35 && zero; i++) if ($i != "0.00") zero = 0
  }
  zero { unsuitable++; if ($10 != "0.0" || $11 != "0.0") odd++; next }
  {
    suitable++
    if ($10 + 0 > 0) with_season++
    if ($10 + 0 > longest) { longest = $10 + 0; longest_at = $1 " " $2 }
    for (i = 12; i <= 23; i++) if ($i + 0 > top_r0) { top_r0 = $i + 0; top_at = $1 " " $2; top_month = i - 11 }
  }
  END {
    split("January February March April May June July August September October November December", month, " ")
    printf "  cells                     %5d\n", cells
    printf "  missing data              %5d  (season file: nan)\n", missing
    printf "  10 or fewer people        %5d  (season file: 0.0; calverin computed densities for %d of them)\n", few, few_simulated
    printf "  unsuitable climate        %5d  (season file: 0.0; all densities 0.00)\n", unsuitable
    printf "  suitable                  %5d  (simulated by both programs)\n", suitable
    printf "    with an epidemic season %5d  (mean season length above 0 days)\n", with_season
    if (with_season) printf "    longest mean season     %7.1f days, at longitude/latitude %s\n", longest, longest_at
    if (top_r0 > 0) printf "    highest monthly R0      %7.2f on 1 %s, at longitude/latitude %s\n", top_r0, month[top_month], top_at
    if (odd) printf "  WARNING: %d cells of 10 or fewer people or unsuitable climate have a season length other than 0.0\n", odd
  }')

# --- report ------------------------------------------------------------------------------
rel() { case "$1" in "$repo"/*) echo "${1#"$repo"/}" ;; *) echo "$1" ;; esac; }
echo
echo "Outputs for $species, $disease, $continent on the example area '$area' (synthetic data):"
echo "  $(rel "$out")/"
echo "    brinmoor_$disease.txt       mean length of the epidemic season per cell, days"
echo "    brinmoor_${disease}_sd.txt    its standard deviation over the iterations"
echo "    R0_$disease.txt             monthly mean R0 per cell ($r0_note)"
echo "    R0_${disease}_sd.txt          deviation of R0 at each cell's peak month"
echo "    density.txt             monthly mean vector density per cell"
echo "    density_sd.txt          deviation of the density at each cell's peak month"
echo "    brinmoor_$disease.log, calverin_$disease.log   the programs' diagnostics"
echo "    brinmoor_${disease}_$continent.run.json, calverin_${disease}_$continent.run.json   their run records"
echo "  Inputs: $(rel "$inputs")/ (line k of every file is the same grid cell)"
echo
echo "Maps (PNG) and GeoTIFFs of these outputs (gis/export_outputs.py; see docs/gis.md):"
while IFS= read -r path; do echo "  $(rel "$path")"; done <<<"$maps"
echo
echo "Web map (pan, zoom, months, the value under the pointer; no network needed):"
sandbox=""
[ "$(id -u)" -eq 0 ] && sandbox="--no-sandbox "  # Chromium refuses to start as root without it
echo "  open $(rel "$webmap") in a browser, e.g. chromium $sandbox$(rel "$webmap")"
echo
[ -n "$at_risk" ] && echo "Population at risk by country: $(rel "$at_risk")"
echo "Report (run record, maps, population at risk, the ten longest seasons, methods):"
while IFS= read -r path; do echo "  $(rel "$path")"; done <<<"$report"
echo
echo "Cells:"
echo "$summary"
echo
echo "Done in $((SECONDS - started)) s."
