#!/usr/bin/python3
"""Bad input to the GIS tools: one line on stderr, exit status 1, and not a file written.

usage: gis_refusals_test.py TOOLS_DIR"""

import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy")
import numpy as np  # noqa: E402

tools = os.path.abspath(sys.argv[1])
checks = fx.Failures()


def tree(root):
    """Every path below root, to see that a refusal wrote nothing."""
    return sorted(os.path.join(d, n) for d, dirs, files in os.walk(root) for n in dirs + files)


def refused(name, command, fragment, root):
    before = tree(root)
    status, out, err = fx.tool(tools, *command)
    if os.environ.get("SHOW_MESSAGES"):
        print(f"{name}: {err}", end="")
    lines = err.splitlines()
    checks.check(status == 1, f"{name}: status {status}, expected 1 ({err.strip()})")
    checks.check(len(lines) == 1 and fragment in err, f"{name}: stderr {err!r} lacks '{fragment}'")
    checks.check(out == "", f"{name}: stdout {out!r}")
    checks.check(tree(root) == before, f"{name}: wrote {sorted(set(tree(root)) - set(before))}")


def replaced(arguments, option, *values):
    """The arguments with one option's values replaced."""
    at = arguments.index(option)
    end = at + 1
    while end < len(arguments) and not arguments[end].startswith("--"):
        end += 1
    return arguments[:at + 1] + list(values) + arguments[end:]


def area_cases(work, rasters):
    root = f"{work}/fresh"
    os.makedirs(root)
    good = fx.area_arguments(rasters, "synth", root)
    notes = f"{work}/notes.txt"
    with open(notes, "w") as out:
        out.write("not a raster\n")
    temps = rasters["temps"].astype(np.float64)
    sea = temps == fx.NODATA
    eleven = fx.write_raster(f"{work}/tavg_11band.tif", list(rasters["temps"][:11]), fx.GRID,
                             nodata=fx.NODATA)
    kelvin = [fx.write_raster(f"{work}/kelvin_{m}.tif", [np.where(sea[m], fx.NODATA, temps[m] + 273.15)],
                              fx.GRID, nodata=fx.NODATA) for m in range(12)]
    tenths = [fx.write_raster(f"{work}/tenths_{m}.tif", [np.where(sea[m], fx.NODATA, np.round(temps[m] * 10))],
                              fx.GRID, nodata=fx.NODATA, dtype="Int16") for m in range(12)]
    netcdf = two_variables(f"{work}/climate.nc", rasters["temps"])
    # covariate 4 on a grid in the European LAEA projection, covering the area
    laea = fx.write_raster(f"{work}/cov4_laea.tif", [np.full((70, 60), 100.0, dtype=np.float32)],
                           (4200000.0, 10000.0, 0.0, 2500000.0, 0.0, -10000.0), epsg=3035)
    cases = [
        ("not a raster", replaced(good, "--cov3", notes), "not a raster that GDAL can read"),
        ("no such file", replaced(good, "--population", f"{work}/absent.tif"), "no such file"),
        ("11-band temperature file", replaced(good, "--tavg", eleven), "has 11 bands"),
        ("missing covariate band", replaced(good, "--cov0", rasters["cov0"], "2"), "has no band 2"),
        ("other CRS", replaced(good, "--cov4", laea), "add --reproject"),
        ("bbox outside the data", good + ["--bbox", "100", "10", "101", "11"], "holds no cell centre"),
        ("Kelvin", replaced(good, "--tavg", *kelvin), "look like Kelvin"),
        ("tenths of a degree", replaced(good, "--tavg", *tenths), "look like tenths of a degree"),
        ("area name with a slash", replaced(good, "--area", "a/b"), "area name"),
        ("bbox across the antimeridian", good + ["--bbox", "170", "40", "-170", "45"],
         "crosses the antimeridian"),
        ("land cell without a covariate, --strict", good + ["--strict"],
         "--strict: 2 land cells"),
        ("NetCDF variable absent", replaced(good, "--tavg", netcdf, "tasmax"),
         "has no variable 'tasmax' (its variables: tas, pr)"),
    ]
    for name, arguments, fragment in cases:
        refused(name, ["rasters_to_area.py"] + arguments, fragment, root)
    # asked for, the reprojection is done
    reprojected = replaced(good, "--cov4", laea) + ["--reproject"]
    status, _, err = fx.tool(tools, "rasters_to_area.py", *reprojected)
    checks.check(status == 0, f"--reproject: status {status}: {err}")
    if status == 0:
        lines = fx.read_fields(f"{root}/input_files/synth/lm_clim_covariates_synth.csv")
        land = [line for line in lines if line[2] != "nan"]
        off = [line[6] for line in land if abs(float(line[6]) - 100) >= 1e-9]
        checks.check(land and not off, f"--reproject: covariate 4 is not 100 but {off}")


def two_variables(path, temps):
    """A NetCDF file of two variables on the area's grid (tas and pr)."""
    import xarray
    lat = 44.0 - (np.arange(fx.ROWS) + 0.5) * 0.5
    lon = 10.0 + (np.arange(fx.COLUMNS) + 0.5) * 0.5
    values = np.where(temps == fx.NODATA, np.nan, temps)
    xarray.Dataset({"tas": (("time", "lat", "lon"), values, {"units": "degC"}),
                    "pr": (("time", "lat", "lon"), np.ones_like(values), {"units": "mm"})},
                   coords={"time": ("time", np.arange(12), {"units": "months since 2000-01-01"}),
                           "lat": ("lat", lat, {"units": "degrees_north"}),
                           "lon": ("lon", lon, {"units": "degrees_east"})}).to_netcdf(path)
    return path


def memory_case(work, rasters):
    """Under a memory limit that the tool's start fits in but a window of the grid does not:
    one line, status 1, nothing written."""
    import subprocess
    # the Python writer: a sanitizer-built arbo-lines cannot start under ulimit -v at all
    env = dict(os.environ, OPENBLAS_NUM_THREADS="1", GIS_WINDOW_CELLS=str(10 ** 9), ARBO_LINES="python")
    probe = subprocess.run(["/usr/bin/python3", "-c", "import numpy, pandas; from osgeo import gdal, osr; "
                            "print([l.split()[1] for l in open('/proc/self/status') if l.startswith('VmPeak')][0])"],
                           capture_output=True, text=True, env=env)
    if probe.returncode != 0:
        print(f"SKIP memory limit case: cannot measure the start's memory ({probe.stderr.strip()})")
        return
    limit = int(probe.stdout) + 400 * 1024  # kB: the start and a little, not 36 M cells
    big = f"{work}/big_reference.tif"
    from osgeo import gdal, osr
    dataset = gdal.GetDriverByName("GTiff").Create(big, 6000, 6000, 1, gdal.GDT_Byte,
                                                   ["SPARSE_OK=TRUE", "COMPRESS=DEFLATE"])
    dataset.SetGeoTransform((10.0, 4.0 / 6000, 0.0, 44.0, 0.0, -3.0 / 6000))
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    dataset.SetSpatialRef(crs)
    dataset = None
    root = f"{work}/memory"
    os.makedirs(root)
    command = ["/usr/bin/python3", os.path.join(tools, "rasters_to_area.py")] + \
        fx.area_arguments(rasters, "huge", root) + ["--reference", big]
    before = tree(root)
    result = subprocess.run(["bash", "-c", f"ulimit -v {limit} && exec \"$@\"", "_"] + command,
                            capture_output=True, text=True, env=env)
    lines = result.stderr.splitlines()
    if os.environ.get("SHOW_MESSAGES"):
        print(f"memory limit: {result.stderr}", end="")
    checks.check(result.returncode == 1 and len(lines) == 1 and "memory" in result.stderr.lower(),
                 f"memory limit: status {result.returncode}, stderr {result.stderr[-800:]!r}")
    checks.check(tree(root) == before, f"memory limit: wrote {sorted(set(tree(root)) - set(before))}")


def write_area(root, area, positions, outputs):
    os.makedirs(f"{root}/input_files/{area}")
    os.makedirs(f"{root}/exp/albopictus/{area}")
    with open(f"{root}/input_files/{area}/lm_clim_covariates_{area}.csv", "w") as out:
        out.writelines(f"{lon}\t{lat}\t1\t1\t1\t1\t1\t1\t100\n" for lon, lat in positions)
    for name, lines in outputs.items():
        with open(f"{root}/exp/albopictus/{area}/{name}", "w") as out:
            out.writelines(line + "\n" for line in lines)


def export_cases(work):
    root = f"{work}/runs"
    regular = [(lon, lat) for lat in (1.5, 0.5) for lon in (0.5, 1.5)]
    write_area(root, "irregular", [(0.5, 0.5), (1.5, 0.5), (2.75, 0.5), (0.5, 1.5)],
               {"brinmoor_deng.txt": ["1.0", "2.0", "3.0", "4.0"]})
    write_area(root, "longer", regular, {"density_sd.txt": ["1.000000"] * 5})
    write_area(root, "empty", regular, {})
    twelve = "\t".join(["0.00"] * 12)
    write_area(root, "shifted", regular, {"R0_zika.txt": [twelve] * 3 + ["0.00\t1.00"]})
    write_area(root, "wide", regular, {"R0_zika.txt": [twelve] * 2 + [twelve + "\t2.00", twelve]})
    write_area(root, "short", regular, {"brinmoor_deng.txt": ["1.0", "2.0", "3.0"]})
    write_area(root, "letters", regular, {"brinmoor_deng.txt": ["1.0", "2.0", "NA", "4.0"]})
    write_area(root, "cut", regular, {"density.txt": [twelve] * 3})
    with open(f"{root}/exp/albopictus/cut/density.txt", "a") as out:
        out.write("18")
    export = ["export_outputs.py", "--root", root, "--species", "albopictus", "--area"]
    cases = [
        ("irregular positions", export + ["irregular"], "--formats csv"),
        ("more lines than cells", export + ["longer"], "has 5 lines but the area has 4 cells"),
        ("no outputs", export + ["empty"], "holds no output file"),
        ("short monthly line", export + ["shifted"], "line 4: 2 values where an output line holds 12"),
        ("unknown format", export + ["longer", "--formats", "tif,jpg"], "--formats takes"),
        ("long monthly line", export + ["wide"], "R0_zika.txt line 3: 13 values where an output line holds 12"),
        ("fewer lines than cells", export + ["short"],
         "brinmoor_deng.txt: has 3 lines but the area has 4 cells (the run stopped early?); --partial"),
        ("a field not a number", export + ["letters"], "brinmoor_deng.txt line 3: 'NA' is not a number"),
        ("last line cut", export + ["cut"], "density.txt line 4: the last line has no line feed"),
    ]
    for name, command, fragment in cases:
        refused(name, command, fragment, root)
    first_fault_cases(root, export)
    locked_case(root, export)
    status, _, err = fx.tool(tools, *(export + ["irregular", "--formats", "csv"]))
    table = f"{root}/exp/albopictus/irregular/gis/brinmoor_deng.csv"
    checks.check(status == 0 and os.path.isfile(table), f"irregular positions as CSV: status {status}: {err}")
    partial_cases(root, export)


def locked_case(root, export):
    """An output a run is still writing (it holds the file's exclusive lock, as the programs
    do) is not exported: one line, nothing written."""
    import fcntl
    write_area(root, "running", [(0.5, 0.5), (1.5, 0.5)], {"brinmoor_deng.txt": ["1.0", "2.0"]})
    with open(f"{root}/exp/albopictus/running/brinmoor_deng.txt", "r+") as run:
        fcntl.flock(run, fcntl.LOCK_EX)
        refused("output locked by a run", export + ["running"],
                "brinmoor_deng.txt is being written by another run", root)
    status, _, err = fx.tool(tools, *(export + ["running", "--formats", "csv"]))
    checks.check(status == 0, f"the same output once the run has ended: status {status}: {err}")


def first_fault_cases(root, export):
    """Faults in several files and pieces of files, read by worker processes: the message is
    the first fault in file and line order, the one a reading in one process meets first."""
    import subprocess
    grid = [(lon + 0.5, lat + 0.5) for lat in range(19, -1, -1) for lon in range(20)]
    twelve = "\t".join(["1.00"] * 12)
    season = [f"{k % 90}.00" for k in range(400)]
    season[299] = "x"
    season[349] = "1.0\t2.0"
    monthly = [twelve] * 400
    monthly[9] = "1.00"
    write_area(root, "faults", grid, {"brinmoor_deng.txt": season, "R0_deng.txt": monthly})
    expected = "brinmoor_deng.txt line 300: 'x' is not a number"
    for workers in ("1", "4", "16"):
        env = dict(os.environ, GIS_WORKERS=workers, GIS_CHUNK_BYTES="64")
        before = tree(root)
        result = subprocess.run(["/usr/bin/python3", os.path.join(tools, export[0])] + export[1:]
                                + ["faults"], capture_output=True, text=True, env=env)
        checks.check(result.returncode == 1 and result.stderr.count("\n") == 1
                     and expected in result.stderr,
                     f"faults in pieces, {workers} workers: status {result.returncode}, "
                     f"stderr {result.stderr!r}, expected '{expected}'")
        checks.check(tree(root) == before, f"faults, {workers} workers: wrote "
                     f"{sorted(set(tree(root)) - set(before))}")


def partial_cases(root, export):
    """--partial exports the complete lines of a stopped run, says so, and leaves the other
    cells nodata; the cut last line is not a value."""
    from osgeo import gdal
    for area, name, cells in (("cut", "density", 3), ("short", "brinmoor_deng", 3)):
        status, _, err = fx.tool(tools, *(export + [area, "--partial", "--formats", "tif,csv"]))
        notes = err.splitlines()
        checks.check(status == 0 and any(f"{cells} complete lines of 4 cells" in n for n in notes),
                     f"--partial {area}: status {status}, stderr {err!r}")
        if status != 0:
            continue
        data = gdal.Open(f"{root}/exp/albopictus/{area}/gis/{name}.tif").ReadAsArray()
        data = data.reshape(-1, 2, 2)
        checks.check(np.isnan(data[:, 1, 1]).all() and not np.isnan(data[:, :1, :]).any(),
                     f"--partial {area}: the cell without a line is not nodata: {data[0].tolist()}")
        with open(f"{root}/exp/albopictus/{area}/gis/{name}.csv") as table:
            rows = table.read().splitlines()
        checks.check(len(rows) == 1 + cells and "18" not in rows[-1].split(",")[2:],
                     f"--partial {area}: CSV rows {rows}")


def main():
    work = tempfile.mkdtemp(prefix="gis_refusals.")
    try:
        rasters = fx.make_rasters(f"{work}/rasters")
        area_cases(work, rasters)
        memory_case(work, rasters)
        export_cases(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


main()
