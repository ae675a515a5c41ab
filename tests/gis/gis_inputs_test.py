#!/usr/bin/python3
"""Rasters that a careless reader gets wrong: NetCDF time axes that do not start in January,
nodata values the band's type cannot hold, a climate field with values over the sea, and a
population grid far finer than the area's; and the memory the GIS tools take for large ones.

usage: gis_inputs_test.py TOOLS_DIR"""

import os
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy", "netCDF4", "cftime")
import numpy as np  # noqa: E402
from osgeo import gdal  # noqa: E402

gdal.UseExceptions()
tools = os.path.abspath(sys.argv[1])
checks = fx.Failures()

# A small area: 3 x 2 cells of one degree, north-west corner at 10 E, 46 N.
GRID = (10.0, 1.0, 0.0, 46.0, 0.0, -1.0)
ROWS, COLUMNS = 2, 3


def constant(directory, name, value, step=1.0, dtype="Float32", nodata=None, values=None):
    """A raster over the area with cells of `step` degrees, all `value` unless `values`."""
    factor = int(round(1.0 / step))
    data = np.full((ROWS * factor, COLUMNS * factor), value, dtype=np.float64) \
        if values is None else values
    return fx.write_raster(os.path.join(directory, name), [data],
                           (10.0, step, 0.0, 46.0, 0.0, -step), nodata=nodata, dtype=dtype)


def area_run(root, area, tavg, extra=(), env=None, covariates=None, population=None):
    """rasters_to_area.py on the area; (status, stdout, stderr, covariate lines, temperature
    lines), the lines None when nothing was written."""
    directory = os.path.join(os.path.dirname(root), "rasters")
    os.makedirs(directory, exist_ok=True)
    covariates = covariates or {}
    arguments = ["--area", area, "--root", root, "--tavg"] + list(tavg)
    for k in (0, 1, 3, 4):
        arguments += [f"--cov{k}", covariates.get(k) or constant(directory, f"cov{k}.tif", 1.0 + k)]
    arguments += ["--population", population or constant(directory, "people.tif", 100.0)]
    status, out, err = fx.run(["/usr/bin/python3", os.path.join(tools, "rasters_to_area.py")]
                              + arguments + list(extra), env=dict(os.environ, **(env or {})))
    files = [f"{root}/input_files/{area}/{n}_{area}.csv" for n in ("lm_clim_covariates", "wc_temp")]
    lines = [fx.read_fields(f) if status == 0 else None for f in files]
    return status, out, err, lines[0], lines[1]


# ----- time axes -----

def netcdf_months(path, months, units, calendar=None, bounds=None):
    """tas on the area's grid, step k holding (calendar month of step k) + 0.25 degrees C in
    every cell, so that the order read shows in the values; `months` are 1..12 per step."""
    import netCDF4
    with netCDF4.Dataset(path, "w") as nc:
        nc.createDimension("time", len(months))
        nc.createDimension("lat", ROWS)
        nc.createDimension("lon", COLUMNS)
        time = nc.createVariable("time", "f8", ("time",))
        time.units = units
        if calendar:
            time.calendar = calendar
        time[:] = [value for value, _ in months]
        if bounds is not None:
            nc.createDimension("nv", 2)
            time.bounds = "time_bnds"
            nc.createVariable("time_bnds", "f8", ("time", "nv"))[:] = bounds
        lat = nc.createVariable("lat", "f8", ("lat",))
        lat.units = "degrees_north"
        lat[:] = [45.5, 44.5]
        lon = nc.createVariable("lon", "f8", ("lon",))
        lon.units = "degrees_east"
        lon[:] = [10.5, 11.5, 12.5]
        tas = nc.createVariable("tas", "f4", ("time", "lat", "lon"))
        tas.units = "degC"
        tas[:] = np.array([np.full((ROWS, COLUMNS), month + 0.25) for _, month in months])
    return path


def mid_month_days(first_month, year=2001, order=None):
    """(days since YEAR-01-01 of the 15th of each month, month) for 12 months from
    `first_month`, in `order` (a permutation of 0..11) when given."""
    import cftime
    steps = []
    for k in range(12):
        month = (first_month - 1 + k) % 12 + 1
        when = cftime.DatetimeGregorian(year + (first_month - 1 + k) // 12, month, 15)
        steps.append((cftime.date2num(when, f"days since {year}-01-01", "standard"), month))
    return [steps[k] for k in order] if order else steps


def check_time_axes(work):
    """Steps in any order are read by their calendar month; steps that are not 12 distinct
    months are refused in one line."""
    directory = f"{work}/rasters"
    os.makedirs(directory, exist_ok=True)
    rng = np.random.default_rng(5)
    shuffled = list(rng.permutation(12))
    noleap = [(k * 365 / 12 + 14, k + 1) for k in range(12)]
    # month ends: each step stamped at the start of the next month, its bounds the month
    edges = [0.0]
    for k in range(12):
        edges.append(edges[-1] + [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31][k])
    ends = [(edges[k + 1], k + 1) for k in range(12)]
    end_bounds = [(edges[k], edges[k + 1]) for k in range(12)]
    read = [
        ("January first, mid-month days", mid_month_days(1), "days since 2001-01-01", None, None),
        ("starting in July", mid_month_days(7), "days since 2001-01-01", None, None),
        ("reversed", mid_month_days(1)[::-1], "days since 2001-01-01", None, None),
        ("shuffled, hours", [(d * 24, m) for d, m in mid_month_days(1, 1990, shuffled)],
         "hours since 1990-01-01 00:00:00", None, None),
        ("whole months since October", [(k, (9 + k) % 12 + 1) for k in range(12)],
         "months since 1999-10-01", None, None),
        ("360-day calendar, month starts", [(30.0 * k, k + 1) for k in range(12)][::-1],
         "days since 2050-01-01", "360_day", None),
        ("noleap calendar", noleap[6:] + noleap[:6], "days since 2001-01-01", "noleap", None),
        ("stamped at the month's end, with bounds", ends, "days since 2001-01-01", None, end_bounds),
    ]
    for index, (name, months, units, calendar, bounds) in enumerate(read):
        path = netcdf_months(f"{directory}/time_{index}.nc", months, units, calendar, bounds)
        status, out, err, covariates, temps = area_run(f"{work}/time", "t", [path])
        if not checks.check(status == 0, f"time axis {name}: status {status}: {err}"):
            continue
        wanted = [repr(m + 0.25) for m in range(1, 13)]
        checks.check(all(line == wanted for line in temps),
                     f"time axis {name}: months read as {temps[0]}, expected {wanted}")
        in_order = [m for _, m in months] == list(range(1, 13))
        checks.check(("calendar order" in out) != in_order,
                     f"time axis {name}: the summary does not tell the order it read:\n{out}")
    annual = [(365.0 * k, 1) for k in range(12)]
    twice = mid_month_days(1)[:11] + [mid_month_days(1)[0]]
    refused = [
        ("12 annual means", annual, "days since 1990-01-01", None,
         "not 12 distinct calendar months (they fall in 1990-01, 1991-01"),
        ("a month twice", twice, "days since 2001-01-01", None, "not 12 distinct calendar months"),
        ("fractional months", [(k + 0.5, k + 1) for k in range(12)], "months since 2000-01-01",
         None, "cannot read its time axis"),
        ("unknown calendar", mid_month_days(1), "days since 2001-01-01", "martian",
         "cannot read its time axis 'time' (units 'days since 2001-01-01', calendar 'martian')"),
        ("unknown unit", mid_month_days(1), "fortnights since 2001-01-01", None,
         "cannot read its time axis"),
    ]
    for index, (name, months, units, calendar, fragment) in enumerate(refused):
        path = netcdf_months(f"{directory}/bad_{index}.nc", months, units, calendar)
        root = f"{work}/time_refused"
        status, out, err, _, _ = area_run(root, "r", [path])
        checks.check(status == 1 and err.count("\n") == 1 and fragment in err and out == "",
                     f"time axis {name}: status {status}, stderr {err!r}, expected '{fragment}'")
        checks.check(not os.path.exists(f"{root}/input_files/r"), f"time axis {name}: wrote files")


# ----- nodata -----

def check_nodata(work):
    """A nodata value outside the band's type marks no pixel (read as it is, summed, or
    averaged by GDAL); one inside it still does."""
    directory = f"{work}/nodata_rasters"
    os.makedirs(directory)
    tavg = fx.write_raster(f"{directory}/tavg.tif", [np.full((ROWS, COLUMNS), 10.0 + m)
                                                     for m in range(12)], GRID)
    cases = [  # dtype, nodata, the value of every pixel of the first cell, is it nodata
        ("Byte", -1, 255, False), ("Byte", 300, 44, False), ("UInt16", -9999, 55537, False),
        ("Int16", 3.5, 3, False), ("Int16", 1e10, -32768, False),
        ("Byte", 7, 7, True), ("Int32", -1, -1, True), ("Float32", 0.1, 0.1, True),
        ("Float32", float("nan"), float("nan"), True), ("Float64", -9999, -9999, True),
        ("Float32", -3.4028234663852886e+38, -3.4028234663852886e+38, True),
    ]
    for index, (dtype, nodata, value, masked) in enumerate(cases):
        name = f"{dtype} nodata {nodata:g} pixel {value:g}"
        tag = f"{dtype}_{index}"
        rasters = {}
        for k, step in (("cov1", 1.0), ("cov3", 0.5), ("people", 0.25)):
            factor = int(round(1.0 / step))
            values = np.full((ROWS * factor, COLUMNS * factor), 2.0)
            values[:factor, :factor] = value
            rasters[k] = constant(directory, f"{k}_{tag}.tif", 0, step, dtype, nodata, values)
        root = f"{work}/nodata_{tag}"
        status, out, err, covariates, _ = area_run(
            root, "n", [tavg], covariates={1: rasters["cov1"], 3: rasters["cov3"]},
            population=rasters["people"])
        if not checks.check(status == 0, f"{name}: status {status}: {err}"):
            continue
        stored = float(np.array(value, dtype=np.float64).astype(dtype.lower().replace(
            "byte", "uint8")))
        first = covariates[0]
        expected = ["nan"] * 3 if masked else [repr(stored), repr(stored), repr(16 * stored)]
        # covariate 1 read as it is, covariate 3 averaged by GDAL, the population summed
        checks.check([first[3], first[5], first[8]] == expected,
                     f"{name}: first cell {first[3]} {first[5]} {first[8]}, expected {expected}")
        checks.check(all(line[3] == line[5] == "2.0" and line[8] == "32.0" for line in covariates[1:]),
                     f"{name}: other cells {[line[2:] for line in covariates[1:]]}")
        blamed = "left missing" in out
        checks.check(blamed == masked, f"{name}: summary {'lacks' if masked else 'has'} "
                     f"'left missing':\n{out}")


# ----- land and sea -----

def check_land(work):
    """A climate field with values over the sea: by default the sea is where no covariate
    and no population has a value, written as missing data throughout (so --strict accepts
    it and the export calls it no cell); --land chooses another rule, or a land mask."""
    from osgeo import ogr, osr
    directory = f"{work}/land_rasters"
    os.makedirs(directory)
    tavg = fx.write_raster(f"{directory}/tavg.tif", [np.full((ROWS, COLUMNS), 15.0 + m)
                                                     for m in range(12)], GRID)
    # column 0 is sea (every raster nodata but the temperatures); cell (1, 2) is land
    # without people; cell (0, 1) has people but covariate 1 is missing there
    sea = np.zeros((ROWS, COLUMNS), dtype=bool)
    sea[:, 0] = True
    covariates = {}
    for k in (0, 1, 3, 4):
        values = np.where(sea, -9999.0, 1.0 + k)
        if k == 1:
            values[0, 1] = -9999.0
        covariates[k] = constant(directory, f"cov{k}.tif", 0, values=values, nodata=-9999)
    people = np.where(np.repeat(np.repeat(sea, 2, 0), 2, 1), -1, 25).astype(np.float64)
    people[2:4, 4:6] = -1
    population = constant(directory, "people.tif", 0, 0.5, "Int32", -1, people)
    mask = np.ones((ROWS, COLUMNS))
    mask[:, 0] = 0
    mask[0, 2] = 0  # a mask that also puts a populated cell at sea
    mask_tif = constant(directory, "mask.tif", 0, values=mask, dtype="Byte")
    polygons = f"{directory}/land.geojson"
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    vector = ogr.GetDriverByName("GeoJSON").CreateDataSource(polygons)
    layer = vector.CreateLayer("land", crs, ogr.wkbPolygon)
    feature = ogr.Feature(layer.GetLayerDefn())
    # the centres of columns 1 and 2 of row 1 and of column 1 of row 0
    feature.SetGeometry(ogr.CreateGeometryFromWkt(
        "POLYGON ((11.1 44.1, 12.9 44.1, 12.9 44.9, 11.9 44.9, 11.9 45.9, 11.1 45.9, 11.1 44.1))"))
    layer.CreateFeature(feature)
    vector = layer = feature = None
    # the same land in the European LAEA projection, which GDAL reprojects onto the grid
    laea = osr.SpatialReference()
    laea.ImportFromEPSG(3035)
    laea.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    projected = f"{directory}/land_laea.gpkg"
    vector = ogr.GetDriverByName("GPKG").CreateDataSource(projected)
    layer = vector.CreateLayer("land", laea, ogr.wkbPolygon)
    feature = ogr.Feature(layer.GetLayerDefn())
    shape = ogr.CreateGeometryFromWkt(
        "POLYGON ((11.1 44.1, 12.9 44.1, 12.9 44.9, 11.9 44.9, 11.9 45.9, 11.1 45.9, 11.1 44.1))")
    shape.Segmentize(0.05)
    shape.Transform(osr.CoordinateTransformation(crs, laea))
    feature.SetGeometry(shape)
    layer.CreateFeature(feature)
    vector = layer = feature = None
    land_cells = {
        "data": {(0, 1), (0, 2), (1, 1), (1, 2)},
        "climate": {(r, c) for r in range(ROWS) for c in range(COLUMNS)},
        "population": {(0, 1), (0, 2), (1, 1)},
        mask_tif: {(0, 1), (1, 1), (1, 2)},
        polygons: {(0, 1), (1, 1), (1, 2)},
        projected: {(0, 1), (1, 1), (1, 2)},
    }
    gaps = {(0, 0), (1, 0), (0, 1), (1, 2)}  # cells that lack a covariate or the population
    for case, (rule, land) in enumerate(land_cells.items()):
        name = f"--land {os.path.basename(rule)}"
        for strict in (False, True):
            root = f"{work}/land_{case}_{strict}"
            extra = (["--land", rule] if rule != "data" else []) + (["--strict"] if strict else [])
            status, out, err, lines, temps = area_run(root, "l", [tavg], extra,
                                                      covariates=covariates, population=population)
            if strict:
                fragment = f"--strict: {len(land & gaps)} land cells"
                checks.check(status == 1 and fragment in err,
                             f"{name} --strict: status {status}, expected 1 and '{fragment}': {err}")
                continue
            if not checks.check(status == 0, f"{name}: status {status}: {err}"):
                continue
            described = [line for line in out.splitlines() if line.startswith("  land: ")]
            checks.check(len(described) == 1 and (os.path.basename(rule) in described[0]),
                         f"{name}: the summary does not name the rule:\n{out}")
            for index, (cov, temp) in enumerate(zip(lines, temps)):
                cell = divmod(index, COLUMNS)
                if cell in land:
                    checks.check(temp == [repr(15.0 + m) for m in range(12)],
                                 f"{name}: land cell {cell} has temperatures {temp}")
                else:
                    checks.check(cov[2:] == ["nan"] * 7 and temp == ["nan"] * 12,
                                 f"{name}: cell {cell} at sea is written {cov[2:]} {temp}")
            if rule == mask_tif:
                checks.check("dropped: 100 people" in out and "land mask puts at sea" in out,
                             f"{name}: the people at sea are not told:\n{out}")
        if rule == "data":
            export_classes(f"{work}/land_{case}_False", land)
    for value, fragment in (("absent.gpkg", "--land takes data, climate, population or a land "
                             "mask file"), ("notes.txt", "not a raster that GDAL can read")):
        path = f"{directory}/{value}"
        if value == "notes.txt":
            with open(path, "w") as notes:
                notes.write("land, mostly\n")
        status, out, err, _, _ = area_run(f"{work}/land_refused", "x", [tavg], ["--land", path])
        checks.check(status == 1 and err.count("\n") == 1 and fragment in err and out == ""
                     and not os.path.exists(f"{work}/land_refused/input_files/x"),
                     f"--land {value}: status {status}, stderr {err!r}, expected '{fragment}'")
    # land complete where the covariates have values: the default passes --strict
    complete = dict(covariates)
    complete[1] = constant(directory, "cov1_complete.tif", 0, nodata=-9999,
                           values=np.where(sea, -9999.0, 2.0))
    people = np.where(np.repeat(np.repeat(sea, 2, 0), 2, 1), -1, 25).astype(np.float64)
    population = constant(directory, "people_complete.tif", 0, 0.5, "Int32", -1, people)
    for extra, expected in (([], 0), (["--land", "climate"], 1)):
        status, out, err, _, _ = area_run(f"{work}/land_complete_{len(extra)}", "c", [tavg],
                                          extra + ["--strict"], covariates=complete,
                                          population=population)
        checks.check(status == expected and (expected == 0 or "--strict: 2 land cells" in err),
                     f"land complete, --strict {' '.join(extra)}: status {status}: {err}")


def export_classes(root, land):
    """The export's cell classes for the default rule's area: no cell at sea, land cells
    with a gap incomplete (the maps hatch those only), the others one of the programs'
    classes of complete data (2 to 4, shown here as 2)."""
    out = f"{root}/exp/albopictus/l"
    with open(f"{out}/brinmoor_deng.txt", "w") as season:
        season.writelines("1.0\n" for _ in range(ROWS * COLUMNS))
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "l",
                             "--species", "albopictus", "--formats", "tif")
    if not checks.check(status == 0, f"export of the land area: status {status}: {err}"):
        return
    classes = np.minimum(gdal.Open(f"{out}/gis/cell_classes.tif").ReadAsArray(), 2)
    expected = np.array([[0 if (r, c) not in land else 1 if (r, c) in ((0, 1), (1, 2)) else 2
                          for c in range(COLUMNS)] for r in range(ROWS)])
    checks.check(np.array_equal(classes, expected),
                 f"cell classes {classes.tolist()}, expected {expected.tolist()}")


# ----- a population far finer than the grid -----

def peak_kb(command, env=None):
    """(status, stderr, the peak resident memory of the command in kB)."""
    wrapper = ("import resource, subprocess, sys\n"
               "r = subprocess.run(sys.argv[1:], capture_output=True, text=True)\n"
               "sys.stderr.write(r.stderr)\n"
               "print(resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss)\n"
               "sys.exit(r.returncode)\n")
    result = subprocess.run(["/usr/bin/python3", "-c", wrapper] + command, capture_output=True,
                            text=True, env=dict(os.environ, **(env or {})))
    return result.returncode, result.stderr, int(result.stdout.split()[-1])


def fine_population(path, columns, rows, value, dtype=gdal.GDT_Byte):
    """A compressed, tiled population of `columns` x `rows` pixels over the area, all `value`."""
    dataset = gdal.GetDriverByName("GTiff").Create(path, columns, rows, 1, dtype,
                                                   ["COMPRESS=DEFLATE", "TILED=YES"])
    dataset.SetGeoTransform((10.0, COLUMNS / columns, 0.0, 46.0, 0.0, -ROWS / rows))
    from osgeo import osr
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    dataset.SetSpatialRef(crs)
    dataset.GetRasterBand(1).Fill(value)
    dataset = None
    return path


def check_fine_population(work):
    """Six cells from a population of 54 million pixels: each cell's sum, and memory far below
    the pixels' (a float64 copy alone would be 432 MB). Pieces of any size give the bytes of
    one piece, fractional people included."""
    directory = f"{work}/fine_rasters"
    os.makedirs(directory)
    tavg = fx.write_raster(f"{directory}/tavg.tif", [np.full((ROWS, COLUMNS), 20.0 + m)
                                                     for m in range(12)], GRID)
    big = fine_population(f"{directory}/people_big.tif", 9000, 6000, 2)
    root = f"{work}/fine"
    command = ["/usr/bin/python3", os.path.join(tools, "rasters_to_area.py"), "--area", "f",
               "--root", root, "--tavg", tavg, "--population", big]
    for k in (0, 1, 3, 4):
        command += [f"--cov{k}", constant(directory, f"cov{k}.tif", 1.0 + k)]
    status, err, peak = peak_kb(command, dict(ARBO_LINES="python"))
    if checks.check(status == 0, f"54 M population pixels: status {status}: {err[-500:]}"):
        lines = fx.read_fields(f"{root}/input_files/f/lm_clim_covariates_f.csv")
        checks.check([line[8] for line in lines] == [repr(2.0 * 3000 * 3000)] * 6,
                     f"54 M population pixels: sums {[line[8] for line in lines]}")
    checks.check(peak < 300 * 1024, f"54 M population pixels took {peak // 1024} MB "
                 "(a window's pixels are read whole)")
    # fractional people in a raster of 3 x 2 cells of 40 x 30 pixels, with holes
    rng = np.random.default_rng(11)
    people = rng.random((ROWS * 30, COLUMNS * 40)) * 1000 / 3
    people[rng.random(people.shape) < 0.2] = -1
    people[0:30, 0:40] = -1  # a cell of only nodata
    odd = fx.write_raster(f"{directory}/people_odd.tif", [people],
                          (10.0, 1 / 40, 0.0, 46.0, 0.0, -1 / 30), nodata=-1, dtype="Float64")
    base = None
    for pieces in (None, "1", "7", "40", "1200", "2400"):
        root = f"{work}/odd_{pieces}"
        status, _, err, lines, _ = area_run(root, "o", [tavg], population=odd,
                                            env=dict(GIS_SOURCE_CELLS=pieces) if pieces else {})
        if not checks.check(status == 0, f"pieces of {pieces} pixels: status {status}: {err}"):
            continue
        text = [line[8] for line in lines]
        if base is None:
            base = text
            blocks = people.reshape(ROWS, 30, COLUMNS, 40)
            for index, value in enumerate(text):
                r, c = divmod(index, COLUMNS)
                block = blocks[r, :, c, :]
                valid = block[block >= 0]
                exact = float(np.sum(valid, dtype=np.longdouble)) if valid.size else float("nan")
                checks.check(value == "nan" if not valid.size
                             else abs(float(value) - exact) <= 1e-9 * exact,
                             f"fractional people, cell {index}: {value}, exact {exact}")
        checks.check(text == base, f"pieces of {pieces} pixels: population {text}, one piece {base}")


def check_map_cache(work):
    """The maps and the web map read a 12-band GeoTIFF of 48 million values (384 MB in memory)
    decimated, with GDAL's block cache bounded: far below the blocks' size, and without
    decompressing a block per row read when every block holds all 12 bands."""
    from osgeo import osr
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    for interleave in ("PIXEL", "BAND"):
        directory = f"{work}/big_gis_{interleave}"
        os.makedirs(directory)
        dataset = gdal.GetDriverByName("GTiff").Create(
            f"{directory}/R0_deng.tif", 2500, 1600, 12, gdal.GDT_Float64,
            ["COMPRESS=DEFLATE", "TILED=YES", f"INTERLEAVE={interleave}"])
        dataset.SetGeoTransform((10.0, 0.001, 0.0, 46.0, 0.0, -0.001))
        dataset.SetSpatialRef(crs)
        dataset.SetMetadata(dict(species="albopictus", area="big"))
        for band in range(12):
            dataset.GetRasterBand(band + 1).SetNoDataValue(float("nan"))
            dataset.GetRasterBand(band + 1).Fill(0.5 + band)
        dataset = None
        for name, arguments in (("maps.py", [f"{directory}/R0_deng.tif", "--no-borders",
                                             "--out", f"{directory}/png"]),
                                ("webmap.py", [directory, "--out", f"{directory}/webmap"])):
            status, err, peak = peak_kb(["/usr/bin/python3", os.path.join(tools, name)] + arguments)
            checks.check(status == 0, f"{name}, {interleave}-interleaved: status {status}: "
                         f"{err[-500:]}")
            # the values drawn take about 100 MB in maps.py, 300 MB in webmap.py
            bound = 450 if name == "maps.py" else 600
            checks.check(peak < bound * 1024, f"{name}, {interleave}-interleaved: took "
                         f"{peak // 1024} MB, more than {bound} MB")
        shutil.rmtree(directory)


def main():
    work = tempfile.mkdtemp(prefix="gis_inputs.")
    only = os.environ.get("GIS_INPUTS_ONLY")  # one part, while mending it
    try:
        for part in (check_time_axes, check_nodata, check_land, check_fine_population,
                     check_map_cache):
            if not only or only in part.__name__:
                part(work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


main()
