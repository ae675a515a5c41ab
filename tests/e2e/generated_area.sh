# Sourced by the end-to-end tests of long runs: a run tree with the
# five-iteration tables and a generated area of any length, also endless.
#
#   make_tree ROOT                 input_files/ with the tables, exp/<species>/X/, run/
#   area_lines KIND COUNT [EVERY]  KIND covariates or temperatures; COUNT cells, or
#                                  without end when COUNT is -1; with EVERY > 0, every
#                                  EVERY-th cell has a NaN March (model diagnostics)
#   write_area ROOT COUNT [EVERY]  both area files of X as regular files
#   feed_area ROOT COUNT [EVERY]   both as FIFOs fed in the background (end_feeders ends them)
#   fail MESSAGE                   prints FAIL MESSAGE and counts it in `failures`

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

make_tree() {
  mkdir -p "$1/input_files/X" "$1/exp/albopictus/X" "$1/exp/aegypti/X" "$1/run"
  cp "$e2e_dir"/fixtures/table5/input_files/*_alpha_w_k_m.txt "$1/input_files/"
}

# Cells cycle through the classes; populations and temperatures vary with the
# cell's index, so that lines out of order or repeated show in the outputs.
area_lines() {
  awk -v kind="$1" -v n="$2" -v every="${3:-0}" 'BEGIN {
    split("14 15 18 22 26 29 31 30.5 27 23 19 15", warm, " ")
    split("0 1 3 6 9 12 14 13 10 6 3 1", cold, " ")
    for (i = 0; n < 0 || i < n; i++) {
      c = i % 8
      if (kind == "covariates") {
        c0 = c == 5 ? "nan" : "10"
        c3 = c == 4 ? "150" : "250"
        pop = c == 6 ? "5" : 1000 + (i % 97) * 10
        printf "%d.5\t45.0\t%s\t27\t1\t%s\t100\t3\t%s\n", i % 360, c0, c3, pop
      } else {
        line = ""
        for (m = 1; m <= 12; m++) {
          v = c == 7 ? cold[m] : sprintf("%.1f", warm[m] + (i % 5) * 0.1)
          if (every > 0 && i % every == 1 && m == 3) v = "nan"
          line = line (m > 1 ? "\t" : "") v
        }
        print line
      }
      fflush()
    }
  }'
}

write_area() {
  area_lines covariates "$2" "${3:-0}" > "$1/input_files/X/lm_clim_covariates_X.csv"
  area_lines temperatures "$2" "${3:-0}" > "$1/input_files/X/wc_temp_X.csv"
}

# feed_area ROOT COUNT [EVERY [FEED]]: both area files of X as FIFOs, each
# written by a background feeder (FEED, default area_lines, called as
# FEED KIND COUNT EVERY); their process ids go into `feeders`.
feeders=()
feed_area() {
  local area=$1/input_files/X kind file
  for kind in covariates temperatures; do
    file=$area/lm_clim_covariates_X.csv
    [ $kind = temperatures ] && file=$area/wc_temp_X.csv
    mkfifo "$file"
    "${4:-area_lines}" $kind "$2" "${3:-0}" > "$file" &
    feeders+=($!)
  done
}
end_feeders() {
  local p
  for p in "${feeders[@]}"; do kill "$p" 2>/dev/null; done
}

failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
