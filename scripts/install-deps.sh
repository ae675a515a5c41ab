#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks: the build dependencies always, the
# map tools' as well with --maps, and everything the tests need with --tests. Needs
# root (or sudo) only when something is missing, and says so plainly when neither is
# at hand.
#
#   scripts/install-deps.sh            build the programs
#   scripts/install-deps.sh --maps     build them and draw maps (gis/, for /usr/bin/python3)
#   scripts/install-deps.sh --tests    build and run every test
#
# The maps' borders come from npm's world-atlas package (Natural Earth outlines), installed
# into .deps/ at the repository root (git-ignored, never committed).
set -euo pipefail
repo=$(cd "$(dirname "$0")/.." && pwd)

want_tests=0
want_maps=0
case "${1:-}" in
  --tests) want_tests=1; want_maps=1 ;;
  --maps) want_maps=1 ;;
  "") ;;
  *) echo "usage: scripts/install-deps.sh [--maps | --tests]" >&2; exit 2 ;;
esac

# Debian packages, one group per concern; a package is installed only when
# dpkg does not list it as installed. The Python modules are Debian's, for
# /usr/bin/python3 (a python3 elsewhere on the PATH does not see them).
build_pkgs=(cmake g++ make libgsl-dev)
# libjs-leaflet: the web map's Leaflet, copied into each web map.
map_pkgs=(python3 python3-gdal python3-numpy python3-pandas python3-matplotlib python3-netcdf4 python3-cftime python3-h5py libjs-leaflet)
# chromium, its driver and selenium: the web map's and the report's tests in a real headless
# browser; poppler-utils reads the report's PDF back.
test_pkgs=(libgtest-dev clang-14 libclang-rt-14-dev gdal-bin python3-xarray python3-pil tmux
  util-linux chromium chromium-driver python3-selenium poppler-utils)
# The engines of chunked runs, which their tests start for real. Installed
# without Debian's recommendations, which for snakemake alone would bring
# hundreds of megabytes the workflow never uses.
engine_pkgs=(snakemake slurmctld slurmd slurm-client munge parallel)

pkgs=("${build_pkgs[@]}")
[ $want_maps = 1 ] && pkgs+=("${map_pkgs[@]}")
[ $want_tests = 1 ] && pkgs+=("${test_pkgs[@]}")

installed() { dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; }

need=()
for p in "${pkgs[@]}"; do installed "$p" || need+=("$p"); done
# npm only where none is on the PATH: a machine's own npm (not Debian's) may be there, and
# Debian's package conflicts with it.
atlas=$repo/.deps/node_modules/world-atlas
if [ $want_maps = 1 ] && [ ! -f "$atlas/countries-10m.json" ] && ! command -v npm >/dev/null 2>&1; then
  installed npm || need+=(npm)
fi
need_engines=()
if [ $want_tests = 1 ]; then
  for p in "${engine_pkgs[@]}"; do installed "$p" || need_engines+=("$p"); done
fi

if [ $((${#need[@]} + ${#need_engines[@]})) -gt 0 ]; then
  echo "installing: ${need[*]} ${need_engines[*]}" >&2
  sudo=""
  if [ "$(id -u)" -ne 0 ]; then
    if command -v sudo >/dev/null 2>&1; then
      sudo="sudo"
    else
      echo "error: missing Debian packages: ${need[*]} ${need_engines[*]}" >&2
      echo "  this needs root: run 'apt-get install ${need[*]} ${need_engines[*]}' as root, then run this again" >&2
      exit 1
    fi
  fi
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  [ ${#need[@]} -eq 0 ] || $sudo apt-get install -y -qq "${need[@]}" >/dev/null
  [ ${#need_engines[@]} -eq 0 ] || $sudo apt-get install -y -qq --no-install-recommends "${need_engines[@]}" >/dev/null
fi

# The presets need CMake 3.21; an older one would fail later with a less clear message.
version=$(cmake --version | sed -n 's/^cmake version \([0-9]*\.[0-9]*\).*/\1/p')
major=${version%%.*}
minor=${version#*.}
if [ "${major:-0}" -lt 3 ] || { [ "$major" -eq 3 ] && [ "${minor:-0}" -lt 21 ]; }; then
  echo "error: CMake $version is too old: the build needs CMake 3.21 or later" >&2
  exit 1
fi

# The Natural Earth outlines of the maps; without them the maps are drawn without borders.
if [ $want_maps = 1 ] && [ ! -f "$atlas/countries-10m.json" ]; then
  echo "installing npm's world-atlas into $repo/.deps/ ..." >&2
  mkdir -p "$repo/.deps"
  if ! npm install --prefix "$repo/.deps" --no-audit --no-fund --no-save --silent world-atlas@2 >&2 ||
    [ ! -f "$atlas/countries-10m.json" ]; then
    echo "note: npm could not install world-atlas: maps are drawn without borders" >&2
  fi
fi
