#!/usr/bin/python3
"""Per-map drawing seconds of gis/maps.py on a directory of an export's GeoTIFFs, and, when
a second copy of the tools is named, the ratio of this one's to that one's, the two drawn in
turn in the same run (so that the load of a shared machine falls on both alike).

usage: maps_bench.py GIS_DIR REPEATS TOOLS_DIR [BASE_TOOLS_DIR]"""

import os
import shutil
import statistics
import subprocess
import sys
import tempfile

WORKER = r"""
import os, resource, sys, time
sys.path.insert(0, sys.argv[1])
from osgeo import gdal, ogr, osr  # noqa: F401  imported before the timing, as in the exporter
import maps
gis_dir, out_dir = sys.argv[2], sys.argv[3]
outlines = {}  # read once for the grid where the tools can (what the exporter does)
for line in sys.stdin:
    base = line.strip()
    tif = os.path.join(gis_dir, base + ".tif")
    quantity, disease = maps.quantity_of(tif)
    options = {}
    if hasattr(maps, "grid_outlines"):
        if "grid" not in outlines:
            outlines["grid"] = maps.grid_outlines(tif)
        options["outlines"] = outlines["grid"]
    classes = os.path.join(gis_dir, "cell_classes.tif")
    start = time.perf_counter()
    maps.draw(os.path.join(out_dir, base + ".png"), tif,
              classes if os.path.isfile(classes) else None, quantity,
              dict(species="albopictus", area="bench", disease=disease), options)
    print(time.perf_counter() - start, flush=True)
print(resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, flush=True)
"""


def main():
    gis_dir, repeats, tools = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    base_tools = sys.argv[4] if len(sys.argv) > 4 else None
    maps = sorted(os.path.splitext(name)[0] for name in os.listdir(gis_dir)
                  if name.endswith(".tif") and name != "cell_classes.tif")
    if not maps:
        sys.exit(f"{gis_dir}: holds no GeoTIFF of an output")
    versions = [("this", tools)] + ([("base", base_tools)] if base_tools else [])
    workers, out_dirs = {}, []
    for label, path in versions:
        out_dir = tempfile.mkdtemp(prefix=f"maps_bench_{label}.")
        out_dirs.append(out_dir)
        workers[label] = subprocess.Popen(["/usr/bin/python3", "-c", WORKER, path, gis_dir, out_dir],
                                          stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
    seconds = {(label, base): [] for label, _ in versions for base in maps}
    for _ in range(repeats + 1):  # the first round warms each worker up and is not counted
        for base in maps:
            for label, _ in versions:
                workers[label].stdin.write(base + "\n")
                workers[label].stdin.flush()
                seconds[label, base].append(float(workers[label].stdout.readline()))
    peaks = {}
    for label, worker in workers.items():
        worker.stdin.close()
        peaks[label] = int(worker.stdout.readline()) / 1024
        worker.wait()
    for out_dir in out_dirs:
        shutil.rmtree(out_dir, ignore_errors=True)
    print(f"{'map':20s} {'this s':>8s}" + (f" {'base s':>8s} {'this/base':>9s}" if base_tools else ""))
    for base in maps:
        this = statistics.median(seconds["this", base][1:])
        line = f"{base:20s} {this:8.2f}"
        if base_tools:
            old = statistics.median(seconds["base", base][1:])
            line += f" {old:8.2f} {this / old:9.2f}"
        print(line)
    print("peak MB: " + ", ".join(f"{label} {mb:.0f}" for label, mb in peaks.items()))


if __name__ == "__main__":
    main()
