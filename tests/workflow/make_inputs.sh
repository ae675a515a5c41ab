#!/usr/bin/env bash
# Writes the inputs of the engine tests: parameter tables and areas rich in the
# states that pass from cell to cell, placed around the chunk boundaries.
#
#   make_inputs.sh table PATH LINES ALPHA_MIN ALPHA_MAX
#   make_inputs.sh area ROOT AREA CELLS CHUNK PROGRAM SPECIES_MODE [STOP_AT]
#
# PROGRAM (brinmoor or calverin) decides which cells may appear: a cell whose
# month starts are all NaN stops calverin, so it appears there only at STOP_AT.
# SPECIES_MODE "aegypti_late" keeps every cell too cool for aegypti before
# STOP_AT (a late first suitable cell); "mixed" uses every kind.
# Everything comes from a fixed linear congruential stream: the files are the
# same on every machine.
set -euo pipefail

table() {
  local path=$1 lines=$2 amin=$3 amax=$4
  mkdir -p "$(dirname "$path")"
  awk -v lines="$lines" -v amin="$amin" -v amax="$amax" '
    function u() { seed = (seed * 48271) % 2147483647; return seed / 2147483647 }
    BEGIN {
      seed = 12345
      for (i = 0; i < lines; i++)
        printf "%.4f\t%.6f\t%.6f\t%.6f\t%.6f\t%.4f\t%.6f\t%.6f\n", -1500 + u(), u(), u(), u(),
          amin + (amax - amin) * u(), 0.6 + 40 * u(), 0.3 + 0.9 * u(), 11 + 6 * u()
    }' > "$path"
}

area() {
  local root=$1 name=$2 cells=$3 chunk=$4 program=$5 mode=$6 stop=${7:--1}
  mkdir -p "$root/input_files/$name"
  awk -v cells="$cells" -v chunk="$chunk" -v program="$program" -v mode="$mode" -v stop="$stop" \
      -v cov="$root/input_files/$name/lm_clim_covariates_$name.csv" \
      -v tmp="$root/input_files/$name/wc_temp_$name.csv" '
    function u() { seed = (seed * 48271) % 2147483647; return seed / 2147483647 }
    function pick(n) { return int(u() * n) }
    # Twelve monthly means around a yearly base with a seasonal swing.
    function months(base, swing,   m) {
      for (m = 0; m < 12; m++) T[m] = sprintf("%.3f", base - swing * cos(6.283185307 * (m + 0.5) / 12))
    }
    function covariates(c3, pop) {
      C[0] = sprintf("%.4f", -5 + 15 * u()); C[1] = sprintf("%.4f", 24 + 9 * u())
      C[2] = sprintf("%.4f", 10 + 10 * u()); C[3] = sprintf("%.4f", c3)
      C[4] = sprintf("%.4f", 20 + 250 * u()); C[5] = sprintf("%.4f", 30 + 60 * u()); C[6] = pop
    }
    function write_cell(i,   line, m, last) {
      line = sprintf("%.2f\t%.2f", i % 50, int(i / 50))
      for (m = 0; m < 7; m++) line = line "\t" C[m]
      print line > cov
      last = T[11] == "" ? 10 : 11  # an empty December: a line of eleven fields
      line = T[0]
      for (m = 1; m <= last; m++) line = line "\t" T[m]
      print line > tmp
    }
    # A cell of kind k: 0 plain, 1 to 4 not simulated, 5 to 11 carry state.
    function make(i, k,   m) {
      covariates(210 + 100 * u(), sprintf("%.1f", 50 + 20000 * u()))
      if (mode == "aegypti_late" && i < stop) months(10 + 6 * u(), 4)  # too cool for aegypti
      else months(14 + 8 * u(), 6 + 6 * u())
      if (k == 1) C[pick(2)] = "nan"                                         # missing data
      else if (k == 2) C[6] = (u() < 0.3 ? "10" : sprintf("%.1f", 10.5 * u()))  # 10 or fewer people
      else if (k == 3) C[3] = sprintf("%.4f", 120 + 80 * u())                # covariate 3 at most 200
      else if (k == 4) months(1 + 4 * u(), 4)                                # too cold for either species
      else if (k == 5) { C[1] = "NA"; C[6] = "NA" }                          # fields taken from the line before
      else if (k == 6) { T[11] = ""; T[pick(11)] = "NA" }                    # December and a month taken too
      else if (k == 7) T[11] = "nan"                                         # NaN December: muV is kept
      else if (k == 8) for (m = 0; m < 12; m++) T[m] = m % 2 ? "28.000" : "nan"  # every month start NaN
      else if (k == 9) C[2] = ""                                             # an empty field shifts the rest
      else if (k == 10) { months(26 + 2 * u(), 1.5); C[6] = sprintf("%.1f", 11 + 20 * u()) }  # warm all year
      else if (k == 11) T[0] = "nan"                                         # NaN January
      else if (k == 12) { months(27, 1); C[0] = "10.0000"; C[1] = "24.0000"; C[6] = "11.0" }  # both peaks carry
      # A cell with NaN months keeps a finite peak month of its own: a small
      # aegypti occurrence keeps even negative densities above the floor.
      if (k == 7 || k == 11) { C[0] = sprintf("%.4f", -5 + u()); C[1] = sprintf("%.4f", 32 + u()) }
      write_cell(i)
    }
    BEGIN {
      seed = 777
      for (i = 0; i < cells; i++) {
        r = i % chunk
        if (i == stop) k = program == "calverin" ? 8 : 10
        else if (i < chunk + chunk / 2) {
          # The first cells leave muV unset: cells not simulated, and for
          # brinmoor cells whose every day is NaN; then NaN-December cells.
          k = 1 + pick(4)
          if (program == "brinmoor" && i % 29 == 3) k = 8
          if (program == "calverin" && i > chunk / 2 && u() < 0.4) k = 7
        } else if (program == "calverin" && int(i / chunk) % 3 == 1 && r >= chunk - 20) k = 10
        else if (program == "calverin" && int(i / chunk) % 3 == 2 && r <= 1) k = 12
        else if (r >= chunk - 3 || r <= 2) k = 5 + pick(7)
        else k = u() < 0.45 ? 0 : 1 + pick(11)
        # An all-NaN cell stops calverin and floods the brinmoor stderr: only a few.
        if (k == 8 && i != stop && (program == "calverin" || i >= chunk + chunk / 2)) k = 7
        if ((k == 8 || k == 10) && mode == "aegypti_late" && i < stop) k = 0
        make(i, k)
      }
    }'
}

case "${1:-}" in
  table) shift; table "$@" ;;
  area) shift; area "$@" ;;
  *) sed -n '2,13p' "$0" >&2; exit 2 ;;
esac
