#!/usr/bin/env bash
# Checks the example generator: two runs give the same bytes, those bytes are the
# recorded ones (so every machine and compiler writes the same example), and the tree
# has the layout and file shapes that the programs read.
#
#   check_example.sh <path-to-make_example>
set -euo pipefail

generator=${1:?usage: check_example.sh <path-to-make_example>}
generator=$(cd "$(dirname "$generator")" && pwd)/$(basename "$generator")
area=europe_demo

# Digests of the files the generator writes. A deliberate change of the generator
# changes them: regenerate, inspect the new example, and record the new digests with
#   (cd <dir> && find . -type f | LC_ALL=C sort | xargs sha256sum)
expected_digests='fd571696a0c11a516e13edca14a7f9f5846d2e31974a82d7e8c6465004b00d6c  ./input_files/aegypti_alpha_w_k_m.txt
9c38ca4533fffce0ea77efd86429975ea5eafba70b19e6d76826e3be30bc68a2  ./input_files/albopictus_alpha_w_k_m.txt
b5532962f5f2e22a940c09d545a1a44a936ff3936ffeb89c701c465d2b8ac802  ./input_files/europe_demo/lm_clim_covariates_europe_demo.csv
db1d99d69de46b5dd8824495e2d9b42751a8d769ffb4d0ec949e8ed50bab8ae1  ./input_files/europe_demo/wc_temp_europe_demo.csv'

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAIL: $*" >&2
  failures=$((failures + 1))
}

# --- determinism -----------------------------------------------------------------
"$generator" "$work/a"
(cd "$work" && mkdir b && cd b && "$generator" .)  # a relative target, another directory
if ! diff -r "$work/a" "$work/b" >/dev/null; then
  fail "two runs of the generator wrote different trees:"
  diff -rq "$work/a" "$work/b" >&2 || true
fi
digests=$(cd "$work/a" && find . -type f | LC_ALL=C sort | xargs sha256sum)
if [ "$digests" != "$expected_digests" ]; then
  fail "the generated files differ from the recorded ones:"
  diff <(echo "$expected_digests") <(echo "$digests") >&2 || true
fi

# --- layout ------------------------------------------------------------------------
root=$work/a
inputs=$root/input_files
covariates=$inputs/$area/lm_clim_covariates_$area.csv
temperatures=$inputs/$area/wc_temp_$area.csv
for dir in "exp/albopictus/$area" "exp/aegypti/$area" run; do
  [ -d "$root/$dir" ] || fail "directory $dir is missing"
done
[ -z "$(ls -A "$root/run" 2>/dev/null)" ] || fail "run/ is not empty"
[ -z "$(find "$root/exp" -type f)" ] || fail "exp/ holds files"

# --- parameter tables ----------------------------------------------------------------
for species in albopictus aegypti; do
  table=$inputs/${species}_alpha_w_k_m.txt
  [ -f "$table" ] || { fail "$species table is missing"; continue; }
  lines=$(wc -l <"$table")
  [ "$lines" -eq 100000 ] || fail "$species table has $lines lines, not 100000"
  # Every line: 8 numeric fields; density_alpha > 0; window_days in [1, 60] (so it never
  # rounds to 0 days); logistic_slope in [0.1, 1]; logistic_midpoint in [10, 20].
  awk -F'\t' -v name="$species table" '
    NF != 8 { printf "%s line %d: %d fields\n", name, NR, NF; if (++bad > 5) exit 1; next }
    {
      for (i = 1; i <= 8; i++)
        if ($i !~ /^-?[0-9]+\.[0-9]+$/) { printf "%s line %d: field %d is %s\n", name, NR, i - 1, $i; bad++; next }
      if (!($5 > 0))                  { printf "%s line %d: density_alpha %s\n", name, NR, $5; bad++ }
      if (!($6 >= 1 && $6 <= 60))     { printf "%s line %d: window_days %s\n", name, NR, $6; bad++ }
      if (!($7 >= 0.1 && $7 <= 1))    { printf "%s line %d: logistic_slope %s\n", name, NR, $7; bad++ }
      if (!($8 >= 10 && $8 <= 20))    { printf "%s line %d: logistic_midpoint %s\n", name, NR, $8; bad++ }
    }
    bad > 5 { exit 1 }
    END { exit bad > 0 }' "$table" >&2 || fail "$species table has malformed lines"
done

# --- area files ------------------------------------------------------------------------
cells=$(wc -l <"$covariates")
temp_lines=$(wc -l <"$temperatures")
[ "$cells" -ge 1000 ] || fail "the area has $cells cells, fewer than 1000"
[ "$cells" -eq "$temp_lines" ] || fail "covariate file has $cells lines, temperature file $temp_lines"

awk -F'\t' '
  NF != 9 { printf "covariate line %d: %d fields\n", NR, NF; if (++bad > 5) exit 1; next }
  { for (i = 1; i <= 9; i++) if ($i != "nan" && $i !~ /^-?[0-9]+\.[0-9]+$/) { printf "covariate line %d: field %d is %s\n", NR, i - 1, $i; bad++ } }
  bad > 5 { exit 1 }
  END { exit bad > 0 }' "$covariates" >&2 || fail "covariate file has malformed lines"
awk -F'\t' '
  NF != 12 { printf "temperature line %d: %d fields\n", NR, NF; if (++bad > 5) exit 1; next }
  { for (i = 1; i <= 12; i++) if ($i != "nan" && $i !~ /^-?[0-9]+\.[0-9]+$/) { printf "temperature line %d: field %d is %s\n", NR, i - 1, $i; bad++ } }
  bad > 5 { exit 1 }
  END { exit bad > 0 }' "$temperatures" >&2 || fail "temperature file has malformed lines"

# A rectangular grid: every (longitude, latitude) pair once, all pairs present.
awk -F'\t' '
  { if (seen[$1 FS $2]++) { printf "cell %s %s appears twice\n", $1, $2; bad++ }
    lon[$1]; lat[$2] }
  END { nlon = 0; for (x in lon) nlon++; nlat = 0; for (y in lat) nlat++
        if (nlon * nlat != NR) { printf "%d longitudes x %d latitudes for %d cells\n", nlon, nlat, NR; bad++ }
        exit bad > 0 }' "$covariates" >&2 || fail "the cells do not form a rectangular grid"

# Every kind of cell is present: missing data (nan in a field the programs test),
# 10 or fewer people, and valid cells on both sides of the suitability threshold 200.
# The south is warmer than the north and has a smaller seasonal cycle.
paste "$covariates" "$temperatures" | awk -F'\t' '
  NR == 1 || $2 > north_lat { north_lat = $2 }
  NR == 1 || $2 < south_lat { south_lat = $2 }
  $10 != "nan" {
    year = 0; for (i = 10; i <= 21; i++) year += $i / 12
    lat_of[NR] = $2; year_of[NR] = year; range_of[NR] = $16 - $10
  }
  $3 == "nan" || $4 == "nan" || $6 == "nan" || $7 == "nan" || $9 == "nan" { missing++; next }
  $9 <= 10 { few++; next }
  $6 > 200 { above++ } $6 <= 200 { below++ }
  END {
    if (!missing) { print "no missing-data cell"; bad++ }
    if (!few) { print "no cell of 10 or fewer people"; bad++ }
    if (!above || !below) { printf "covariate 3 above 200 in %d cells, at most 200 in %d\n", above, below; bad++ }
    for (r = 1; r <= NR; r++) {
      if (!(r in year_of)) continue
      if (lat_of[r] == north_lat) { ny += year_of[r]; nr += range_of[r]; nn++ }
      if (lat_of[r] == south_lat) { sy += year_of[r]; sr += range_of[r]; sn++ }
    }
    if (!nn || !sn || sy / sn < ny / nn + 5) { print "the south is not clearly warmer than the north"; bad++ }
    else if (sr / sn >= nr / nn) { print "the seasonal cycle does not grow to the north"; bad++ }
    exit bad > 0
  }' >&2 || fail "the area lacks a kind of cell or its temperature gradient"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "example generator: deterministic, $cells cells, all shapes as documented"
