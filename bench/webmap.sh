#!/usr/bin/env bash
# The web map and the PNG maps on synthetic output GeoTIFFs of 10^4 and 10^6 cells (other
# sizes as arguments): webmap.py's time, peak memory and files, the page's load and month
# redraw in headless Chromium, and one 12-month PNG map. Needs chromium, chromium-driver and
# python3-selenium (scripts/install-deps.sh --tests).
set -euo pipefail
cd "$(dirname "$0")/.."
work=$(mktemp -d "${TMPDIR:-/tmp}/webmap_bench.XXXXXX")
trap '[ "$BASHPID" = "$$" ] || exit; rm -rf "$work"' EXIT
/usr/bin/python3 bench/webmap_bench.py "$work" "$@"
# peak memory of webmap.py and of one PNG map on the largest area
largest=$(ls -d "$work"/gis_* | sort -t_ -k2 -n | tail -1)
for tool in "gis/webmap.py $largest --out $work/web_peak" "gis/maps.py $largest/R0_deng.tif --out $work/png_peak"; do
  /usr/bin/time -v /usr/bin/python3 $tool 2>&1 >/dev/null | sed -n "s|.*Maximum resident set size (kbytes): |peak memory of ${tool%% *} on $(basename "$largest") (kB): |p"
done
