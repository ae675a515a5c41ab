#!/usr/bin/python3
"""Round trip through both GIS tools and both programs: synthetic rasters -> area files ->
brinmoor and calverin -> GeoTIFF, NetCDF, CSV and PNG, each checked against the text.

usage: gis_round_trip_test.py BRINMOOR CALVERIN TOOLS_DIR TABLES_DIR"""

import math
import os
import shutil
import sys
import tempfile
import warnings

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy", "matplotlib", "netCDF4", "xarray")
import numpy as np  # noqa: E402
from osgeo import gdal  # noqa: E402

gdal.UseExceptions()
brinmoor, calverin, tools, tables = map(os.path.abspath, sys.argv[1:5])
checks = fx.Failures()
MONTHS = ["January", "February", "March", "April", "May", "June", "July", "August",
          "September", "October", "November", "December"]


def same(value, text):
    """A value read back equals the number the text holds, NaN for nan."""
    expected = float(text)
    return (math.isnan(value) and math.isnan(expected)) or value == expected


def check_area(root, rasters):
    """The area files: positions, every value, nodata and the population sums."""
    covariates = fx.read_fields(f"{root}/input_files/synth/lm_clim_covariates_synth.csv")
    temps = fx.read_fields(f"{root}/input_files/synth/wc_temp_synth.csv")
    checks.check(len(covariates) == fx.ROWS * fx.COLUMNS and len(temps) == len(covariates),
                 f"area files have {len(covariates)} and {len(temps)} lines")
    no_climate = set(fx.SEA) | {fx.MARCH_GAP}
    grid_total = 0.0
    for index, (cov, temp) in enumerate(zip(covariates, temps)):
        r, c = divmod(index, fx.COLUMNS)
        where = f"cell row {r} column {c}"
        checks.check(cov[0] == repr(10.0 + (c + 0.5) * 0.5) and cov[1] == repr(44.0 - (r + 0.5) * 0.5),
                     f"{where}: position {cov[:2]}")
        checks.check(len(cov) == 9 and len(temp) == 12, f"{where}: {len(cov)} and {len(temp)} fields")
        if (r, c) in no_climate:
            checks.check(cov[2:] == ["nan"] * 7 and temp == ["nan"] * 12,
                         f"{where}: a cell without temperatures is not written as missing data: {cov}")
            continue
        for m in range(12):
            checks.check(float(temp[m]) == float(rasters["temps"][m, r, c]),
                         f"{where}: month {m} {temp[m]} != {rasters['temps'][m, r, c]}")
        block = rasters["cov0_values"][2 * r:2 * r + 2, 2 * c:2 * c + 2].astype(np.float64)
        checks.check(math.isclose(float(cov[2]), block.mean(), rel_tol=1e-12),
                     f"{where}: covariate 0 {cov[2]} is not the average {block.mean()}")
        cov1 = float(rasters["cov1_values"][r, c])
        checks.check(same(float(cov[3]), "nan" if (r, c) == fx.COV1_GAP else repr(cov1)),
                     f"{where}: covariate 1 {cov[3]}, raster {cov1}")
        checks.check(cov[4] == "nan" and cov[7] == repr(float(rasters["cov5_values"][r, c])),
                     f"{where}: covariates 2 and 5 are {cov[4]} {cov[7]}")
        checks.check(float(cov[5]) == float(rasters["cov3_values"][r, c]), f"{where}: covariate 3 {cov[5]}")
        checks.check(rasters["cov4_values"].min() <= float(cov[6]) <= rasters["cov4_values"].max(),
                     f"{where}: covariate 4 {cov[6]} outside the coarse raster's range")
        pixels = rasters["people"][4 * r:4 * r + 4, 4 * c:4 * c + 4]
        valid = pixels[pixels >= 0]
        if valid.size == 0:
            checks.check(cov[8] == "nan", f"{where}: population of only nodata pixels is {cov[8]}")
        else:
            checks.check(float(cov[8]) == float(valid.sum()),
                         f"{where}: population {cov[8]} != pixel sum {valid.sum()}")
            grid_total += float(cov[8])
    people = rasters["people"]
    land = np.ones_like(people, dtype=bool)
    for r, c in no_climate:
        land[4 * r:4 * r + 4, 4 * c:4 * c + 4] = False
    raster_total = float(people[(people >= 0) & land].sum())
    checks.check(grid_total == raster_total,
                 f"population total {grid_total} != raster total over the land cells {raster_total}")
    return covariates


def netcdf_temperatures(path, temps):
    """The monthly means as a climate archive's NetCDF: rows south to north, a time axis,
    longitude/latitude coordinates and no grid mapping."""
    import xarray
    lat = 44.0 - (np.arange(fx.ROWS) + 0.5) * 0.5
    lon = 10.0 + (np.arange(fx.COLUMNS) + 0.5) * 0.5
    values = np.where(temps == fx.NODATA, np.nan, temps)[:, ::-1, :]
    dataset = xarray.Dataset({"tas": (("time", "lat", "lon"), values, {"units": "degC"})},
                             coords={"time": ("time", np.arange(12), {"units": "months since 2000-01-01"}),
                                     "lat": ("lat", lat[::-1], {"units": "degrees_north"}),
                                     "lon": ("lon", lon, {"units": "degrees_east"})})
    dataset.to_netcdf(path)
    return f"NETCDF:{path}:tas"


def check_variants(root, rasters):
    """A 12-band temperature file, GeoTIFF or NetCDF, gives the same files; a bounding box
    gives their window."""
    full = [fx.read_fields(f"{root}/input_files/synth/{name}_synth.csv")
            for name in ("lm_clim_covariates", "wc_temp")]
    netcdf = netcdf_temperatures(f"{os.path.dirname(rasters['stacked'])}/tas.nc", rasters["temps"])
    for area, stack in (("stacked", rasters["stacked"]), ("netcdf", netcdf)):
        arguments = fx.area_arguments(rasters, area, root)
        at = arguments.index("--tavg")
        arguments[at + 1:at + 13] = [stack]
        status, _, err = fx.tool(tools, "rasters_to_area.py", *arguments)
        checks.check(status == 0, f"12-band temperature file {stack}: status {status}: {err}")
        stacked = [fx.read_fields(f"{root}/input_files/{area}/{name}_{area}.csv")
                   for name in ("lm_clim_covariates", "wc_temp")]
        checks.check(stacked == full, f"12-band {stack} gives other area files than 12 rasters")
    arguments = fx.area_arguments(rasters, "window", root) + ["--bbox", "11.0", "41.6", "12.9", "43.1"]
    status, _, err = fx.tool(tools, "rasters_to_area.py", *arguments)
    checks.check(status == 0, f"bounding box: status {status}: {err}")
    window = [fx.read_fields(f"{root}/input_files/window/{name}_window.csv")
              for name in ("lm_clim_covariates", "wc_temp")]
    cells = [r * fx.COLUMNS + c for r in range(2, 5) for c in range(2, 6)]
    checks.check(window == [[lines[k] for k in cells] for lines in full],
                 "the bounding box 11 41.6 12.9 43.1 does not give rows 2-4, columns 2-5")


def check_windows(root, rasters):
    """Windows of one row and the Python text writer give the bytes of one window and
    arbo-lines (when it is built): the streaming changes nothing."""
    names = ("lm_clim_covariates", "wc_temp", "grid")
    full = [open(f"{root}/input_files/synth/{n}_synth.{'json' if n == 'grid' else 'csv'}", "rb").read()
            for n in names]
    status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "rasters_to_area.py")]
                            + fx.area_arguments(rasters, "rows", root),
                            env=dict(os.environ, GIS_WINDOW_CELLS="5", ARBO_LINES="python"))
    checks.check(status == 0, f"one-row windows: status {status}: {err}")
    rows = [open(f"{root}/input_files/rows/{n}_rows.{'json' if n == 'grid' else 'csv'}", "rb").read()
            for n in names]
    checks.check(rows == full, "windows of one row written in Python differ from one window")


def check_summary(out, rasters):
    """The summary names what each raster left missing and the people dropped at sea."""
    people = rasters["people"].astype(np.float64)
    dropped = 0.0
    for r, c in set(fx.SEA) | {fx.MARCH_GAP}:
        block = people[4 * r:4 * r + 4, 4 * c:4 * c + 4]
        dropped += block[block >= 0].sum()
    expected = [f"dropped: {dropped:.6g} people",
                "left missing: 1 land cells (with climate data) lack this raster's value: "
                f"{rasters['cov1']}",
                "left missing: 1 land cells (with climate data) lack this raster's value: "
                f"{rasters['population']}",
                f"left missing: 1 cells with other months' temperatures lack this month's: "
                f"{rasters['tavg'][2]}"]
    for line in expected:
        checks.check(line in out, f"the summary lacks '{line}':\n{out}")


def global_kelvin(path, temps):
    """The monthly means as a climate model writes them: a global 0..360 grid of 0.5 degree
    cells, rows south to north, a time axis of 12 steps, Kelvin packed into 16-bit integers
    by scale_factor and add_offset: the fixture's columns east of 0 E and, mirrored, west
    of it (356..360 E). Returns the values a reader unpacks, in Kelvin."""
    import xarray
    lat = -90 + (np.arange(360) + 0.5) * 0.5
    lon = (np.arange(720) + 0.5) * 0.5
    values = np.full((12, 360, 720), np.nan, dtype=np.float32)
    celsius = np.where(temps == fx.NODATA, np.nan, temps)
    rows = [int(round((44.0 - (r + 0.5) * 0.5 + 89.75) / 0.5)) for r in range(fx.ROWS)]
    for r, row in enumerate(rows):
        values[:, row, 0:fx.COLUMNS] = celsius[:, r, :] + np.float32(273.15)
        values[:, row, 720 - fx.COLUMNS:] = celsius[:, r, ::-1] + np.float32(273.15)
    xarray.Dataset({"tas": (("time", "lat", "lon"), values, {"units": "K"}),
                    "orog": (("lat", "lon"), np.zeros((360, 720), np.float32), {"units": "m"})},
                   coords={"time": ("time", np.arange(12) * 30.0, {"units": "days since 2000-01-01",
                                                                    "calendar": "360_day"}),
                           "lat": ("lat", lat, {"units": "degrees_north"}),
                           "lon": ("lon", lon, {"units": "degrees_east"})}).to_netcdf(
        path, encoding={"tas": {"dtype": "int16", "scale_factor": 0.01, "add_offset": 273.15,
                                "_FillValue": -32768}})
    import netCDF4
    with netCDF4.Dataset(path) as nc:
        nc.set_auto_maskandscale(False)
        raw = nc["tas"][:]
    return np.where(raw == -32768, np.nan, raw.astype(np.float64) * 0.01 + 273.15)


def check_climate_model(root, rasters):
    """A 0..360 NetCDF in Kelvin, packed, named by variable: a bbox across 0 E gets every
    cell, in degrees Celsius, and the summary says what was converted and wrapped."""
    path = f"{os.path.dirname(rasters['stacked'])}/tas_global.nc"
    kelvin = global_kelvin(path, rasters["temps"])
    # covariates and people around 0 E: 0.25-degree cells, 7 people in each
    around = (-5.0, 0.25, 0.0, 45.0, 0.0, -0.25)
    directory = os.path.dirname(rasters["stacked"])
    arguments = ["--area", "model", "--root", root, "--tavg", path, "tas"]
    for k, value in ((0, 1.5), (1, 20.0), (3, 250.0), (4, 100.0)):
        arguments += [f"--cov{k}", fx.write_raster(f"{directory}/around_{k}.tif",
                                                   [np.full((20, 40), value, np.float32)], around)]
    arguments += ["--population", fx.write_raster(f"{directory}/around_people.tif",
                                                  [np.full((20, 40), 7, np.int32)], around, dtype="Int32")]
    status, out, err = fx.tool(tools, "rasters_to_area.py", *(arguments + ["--bbox", "-4", "42", "4", "44"]))
    if not checks.check(status == 0, f"0..360 NetCDF: status {status}: {err}"):
        return
    checks.check("converted from Kelvin" in out and "longitudes 0..360 read as -180..180" in out,
                 f"0..360 NetCDF: the summary does not say so:\n{out}")
    covariates = fx.read_fields(f"{root}/input_files/model/lm_clim_covariates_model.csv")
    temps = fx.read_fields(f"{root}/input_files/model/wc_temp_model.csv")
    checks.check(len(covariates) == 4 * 16, f"0..360 NetCDF: {len(covariates)} cells, expected 4 x 16")
    for cov, temp in zip(covariates, temps):
        lon, lat = float(cov[0]), float(cov[1])
        column = int(round((lon % 360 - 0.25) / 0.5))
        row = int(round((lat + 89.75) / 0.5))
        source = kelvin[:, row, column]
        if np.isnan(source).any():
            checks.check(temp == ["nan"] * 12, f"0..360 NetCDF at {lon} {lat}: {temp}")
            continue
        for m in range(12):
            checks.check(float(temp[m]) == source[m] - 273.15,
                         f"0..360 NetCDF at {lon} {lat} month {m}: {temp[m]}, expected {source[m] - 273.15}")
    west = [temp for cov, temp in zip(covariates, temps) if float(cov[0]) < 0 and temp[0] != "nan"]
    checks.check(len(west) >= 8, f"0..360 NetCDF: only {len(west)} cells west of 0 E have temperatures")


def check_reference_grid(root, rasters):
    """On a coarser reference grid (the 1-degree covariate 4 raster) the temperatures are
    averages of the valid cells below each cell and the population sums keep the total."""
    arguments = fx.area_arguments(rasters, "coarse", root) + ["--reference", rasters["cov4"]]
    status, _, err = fx.tool(tools, "rasters_to_area.py", *arguments)
    if not checks.check(status == 0, f"--reference: status {status}: {err}"):
        return
    covariates = fx.read_fields(f"{root}/input_files/coarse/lm_clim_covariates_coarse.csv")
    temps = fx.read_fields(f"{root}/input_files/coarse/wc_temp_coarse.csv")
    checks.check(len(covariates) == 12, f"--reference: {len(covariates)} cells, expected 4 x 3")
    people = rasters["people"]
    for index, (cov, temp) in enumerate(zip(covariates, temps)):
        r, c = divmod(index, 4)
        checks.check(cov[:2] == [repr(10.5 + c), repr(43.5 - r)], f"--reference cell {index}: {cov[:2]}")
        pixels = people[8 * r:8 * r + 8, 8 * c:8 * c + 8]
        checks.check(float(cov[8]) == float(pixels[pixels >= 0].sum()),
                     f"--reference cell {index}: population {cov[8]}, pixels {pixels[pixels >= 0].sum()}")
        for m in range(12):
            block = rasters["temps"][m, 2 * r:2 * r + 2, 2 * c:2 * c + 2].astype(np.float64)
            mean = block[block != fx.NODATA].mean()
            checks.check(math.isclose(float(temp[m]), mean, rel_tol=1e-12),
                         f"--reference cell {index} month {m}: {temp[m]}, average {mean}")
    total = sum(float(cov[8]) for cov in covariates)
    checks.check(total == float(people[people >= 0].sum()), f"--reference: population total {total}")


def run_programs(root):
    for table in ("albopictus_alpha_w_k_m.txt", "aegypti_alpha_w_k_m.txt"):
        shutil.copy(os.path.join(tables, table), f"{root}/input_files/")
    for program in (brinmoor, calverin):
        status, _, err = fx.run([program, "-a", "synth", "-c", "europe", "-s", "albopictus",
                                 "-d", "deng"], cwd=f"{root}/run")
        checks.check(status == 0, f"{program} ended with status {status}: {err[-500:]}")


def check_geotiff(path, lines, monthly):
    dataset = gdal.Open(path)
    checks.check(dataset.RasterCount == (12 if monthly else 1), f"{path}: {dataset.RasterCount} bands")
    checks.check(dataset.GetSpatialRef().GetAuthorityCode(None) == "4326", f"{path}: not EPSG:4326")
    checks.check(dataset.GetGeoTransform() == fx.GRID, f"{path}: geotransform {dataset.GetGeoTransform()}")
    checks.check(dataset.GetMetadata("IMAGE_STRUCTURE").get("COMPRESSION") == "DEFLATE",
                 f"{path}: not compressed")
    bands = []
    for b in range(dataset.RasterCount):
        band = dataset.GetRasterBand(b + 1)
        checks.check(math.isnan(band.GetNoDataValue()), f"{path} band {b + 1}: nodata {band.GetNoDataValue()}")
        if monthly:
            checks.check(band.GetDescription() == MONTHS[b], f"{path} band {b + 1}: '{band.GetDescription()}'")
        bands.append(band.ReadAsArray())
    compare_grid(path, np.array(bands), lines)


def compare_grid(source, data, lines):
    """data (bands, rows, columns) holds line k's values at cell k, row by row from the north-west."""
    checks.check(data.shape[1:] == (fx.ROWS, fx.COLUMNS), f"{source}: shape {data.shape}")
    for index, fields in enumerate(lines):
        r, c = divmod(index, fx.COLUMNS)
        for b, text in enumerate(fields):
            checks.check(same(float(data[b, r, c]), text),
                         f"{source}: cell {r},{c} band {b}: {data[b, r, c]} but the text says {text}")


def check_netcdf(path, outputs):
    status, _, err = fx.run(["gdalinfo", path])
    checks.check(status == 0 and err == "", f"gdalinfo {path}: status {status}, stderr {err!r}")
    import netCDF4  # noqa: F401  imported before the check: import-time notes are not the file's
    import xarray
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        dataset = xarray.open_dataset(path).load()
    checks.check(not caught, f"xarray warns on {path}: {[str(w.message) for w in caught]}")
    checks.check(dataset.attrs.get("Conventions") == "CF-1.8", f"{path}: Conventions")
    checks.check("export_outputs.py" in dataset.attrs.get("history", ""), f"{path}: no history")
    for axis, step in (("lat", -0.5), ("lon", 0.5)):
        bounds = dataset[dataset[axis].attrs.get("bounds", "none")].values if \
            dataset[axis].attrs.get("bounds") in dataset else None
        checks.check(bounds is not None and np.array_equal(
            bounds, np.column_stack([dataset[axis].values - step / 2, dataset[axis].values + step / 2])),
            f"{path}: {axis} bounds {bounds}")
    checks.check(list(dataset.lat.values) == [44.0 - (r + 0.5) * 0.5 for r in range(fx.ROWS)]
                 and list(dataset.lon.values) == [10.0 + (c + 0.5) * 0.5 for c in range(fx.COLUMNS)],
                 f"{path}: lat/lon coordinates")
    for name, lines, monthly in outputs:
        status, _, err = fx.run(["gdalinfo", f"NETCDF:{path}:{name}"])
        checks.check(status == 0 and err == "", f"gdalinfo NETCDF:{path}:{name}: stderr {err!r}")
        variable = dataset[name]
        checks.check(variable.dims == (("month", "lat", "lon") if monthly else ("lat", "lon")),
                     f"{path} {name}: dims {variable.dims}")
        checks.check("units" in variable.attrs and "long_name" in variable.attrs,
                     f"{path} {name}: attributes {dict(variable.attrs)}")
        values = variable.values if monthly else variable.values[None]
        compare_grid(f"{path}:{name}", values, lines)
    check_netcdf_attributes(path, [name for name, _, _ in outputs])


# The CF attributes a reader parses, as the exporter must write them: (variable, attribute,
# value); UDUNITS' "day" for seasons, "1" for R0 and for a density per grid cell.
NETCDF_ATTRIBUTES = [
    ("season_length_deng", "units", "day"), ("season_length_sd_deng", "units", "day"),
    ("R0_deng", "units", "1"), ("R0_sd_deng", "units", "1"),
    ("density", "units", "1"), ("density", "comment", "in vectors per grid cell"),
    ("density_sd", "units", "1"),
    ("lat", "standard_name", "latitude"), ("lat", "units", "degrees_north"), ("lat", "axis", "Y"),
    ("lon", "standard_name", "longitude"), ("lon", "units", "degrees_east"), ("lon", "axis", "X"),
    ("month", "standard_name", "time"), ("month", "axis", "T"),
    ("month", "units", "days since 2001-01-01 00:00:00"), ("month", "calendar", "noleap"),
    ("crs", "grid_mapping_name", "latitude_longitude"),
]


def check_netcdf_attributes(path, names):
    """The attributes' values, read raw (xarray would decode the month axis), and the
    month axis: the first day of each month of a 365-day year."""
    import netCDF4
    with netCDF4.Dataset(path) as nc:
        for variable, attribute, value in NETCDF_ATTRIBUTES:
            got = getattr(nc.variables[variable], attribute, None) if variable in nc.variables else None
            checks.check(got == value, f"{path}: {variable}:{attribute} is {got!r}, not {value!r}")
        for name in names:
            got = getattr(nc.variables[name], "grid_mapping", None)
            checks.check(got == "crs", f"{path}: {name}:grid_mapping is {got!r}")
        days = [0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334]
        checks.check(list(nc.variables["month"][:]) == days,
                     f"{path}: month axis {list(nc.variables['month'][:])}")


def check_export(root, covariates):
    status, out, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "synth",
                               "--species", "albopictus")
    checks.check(status == 0, f"export: status {status}: {err}")
    gis = f"{root}/exp/albopictus/synth/gis"
    kinds = {"brinmoor_deng": ("season_length_deng", False), "brinmoor_deng_sd": ("season_length_sd_deng", False),
             "R0_deng": ("R0_deng", True), "R0_deng_sd": ("R0_sd_deng", False),
             "density": ("density", True), "density_sd": ("density_sd", False)}
    outputs = []
    values = set()
    for base, (name, monthly) in kinds.items():
        lines = fx.read_fields(f"{root}/exp/albopictus/synth/{base}.txt")
        checks.check(len(lines) == len(covariates), f"{base}.txt has {len(lines)} lines")
        values.update(v for line in lines for v in line)
        outputs.append((name, lines, monthly))
        check_geotiff(f"{gis}/{base}.tif", lines, monthly)
        csv = [row.split(",") for row in open(f"{gis}/{base}.csv").read().splitlines()]
        checks.check(csv[0][:2] == ["lon", "lat"] and len(csv[0]) == 2 + len(lines[0]), f"{base}.csv header {csv[0]}")
        checks.check(csv[1:] == [cov[:2] + line for cov, line in zip(covariates, lines)], f"{base}.csv rows")
        with open(f"{gis}/{base}.png", "rb") as png:
            checks.check(png.read(8) == b"\x89PNG\r\n\x1a\n", f"{base}.png is not a PNG")
        checks.check(f"{gis}/{base}.tif" in out.split(), f"export did not print {base}.tif")
    # the run must have given the cases the round trip is about
    checks.check("nan" in values and "0.00" in values and any(float(v) > 1 for v in values if v != "nan"),
                 "the run wrote no nan, no zero or no value above 1: the fixture lost its point")
    check_netcdf(f"{gis}/albopictus_synth.nc", outputs)
    check_classes(root, gis, covariates)
    check_run_record(root, gis)
    check_blocks(root, gis)
    check_options(root, gis)
    check_stopped(root)


def check_classes(root, gis, covariates):
    """cell_classes.tif: 0 at sea and where a month is missing; elsewhere the class the
    programs gave the cell, as their outputs show it: 1 where brinmoor wrote nan, 2 for 10
    or fewer people (brinmoor's 0), 4 where calverin simulated a density, 3 (unsuitable)
    where every output is 0. Without arbo-classes: 1 for a land cell without a covariate or
    people, 4 for a complete cell."""
    exp = f"{root}/exp/albopictus/synth"
    season = [line[0] for line in fx.read_fields(f"{exp}/brinmoor_deng.txt")]
    density = fx.read_fields(f"{exp}/density.txt")
    classes = gdal.Open(f"{gis}/cell_classes.tif").ReadAsArray()
    found = set()
    for index, cov in enumerate(covariates):
        r, c = divmod(index, fx.COLUMNS)
        if (r, c) in set(fx.SEA) | {fx.MARCH_GAP}:
            expected = 0
        elif season[index] == "nan":
            expected = 1
        elif float(cov[8]) <= 10:
            expected = 2
        elif any(float(v) > 0 for v in density[index]):
            expected = 4
        else:
            expected = 3
        found.add(expected)
        if expected in (2, 3):
            checks.check(float(season[index]) == 0, f"cell {index}: class {expected} with a season")
        checks.check(classes[r, c] == expected, f"cell_classes.tif at {r},{c}: {classes[r, c]}, expected {expected}")
    checks.check(found >= {0, 1, 3, 4}, f"the fixture gives only the classes {sorted(found)}")
    checks.check("3 = climatically unsuitable" in gdal.Open(f"{gis}/cell_classes.tif")
                 .GetMetadataItem("classes"), "cell_classes.tif does not say what its values are")
    out = f"{root}/classes_python"
    status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "export_outputs.py"), "--root", root,
                             "--area", "synth", "--species", "albopictus", "--formats", "tif", "--out", out],
                            env=dict(os.environ, ARBO_CLASSES="python"))
    if not checks.check(status == 0, f"export without arbo-classes: status {status}: {err}"):
        return
    classes = gdal.Open(f"{out}/cell_classes.tif").ReadAsArray()
    for index in range(len(covariates)):
        r, c = divmod(index, fx.COLUMNS)
        expected = 0 if (r, c) in set(fx.SEA) | {fx.MARCH_GAP} else \
            1 if (r, c) in (fx.COV1_GAP, fx.EMPTY_POPULATION) else 4
        checks.check(classes[r, c] == expected,
                     f"without arbo-classes, cell_classes.tif at {r},{c}: {classes[r, c]}, expected {expected}")


def check_run_record(root, gis):
    """The run records beside the outputs: each GeoTIFF carries its own run's (of the program
    and disease that wrote it, the last started's: R0_deng.txt is written by both programs,
    density.txt by calverin of any disease), the
    NetCDF the shared continent and each variable its run's, the maps' titles the
    continent. Without a record no run item is written."""
    import json
    exp = f"{root}/exp/albopictus/synth"
    for name, tags in (("brinmoor_deng.tif", {}), ("density.tif", {})):
        metadata = gdal.Open(f"{gis}/{name}").GetMetadata()
        checks.check(not any(k.startswith("run_") or k == "continent" for k in metadata),
                     f"{name} without a record has run items: {metadata}")
    records = {
        "brinmoor_deng_americas": dict(program="brinmoor", version="v1.2-3-gabc", seed=7,
                                       started="2027-01-02T10:00:00Z"),
        "calverin_deng_americas": dict(program="calverin", version="v1.2-3-gabc", seed=8,
                                       started="2027-01-02T10:05:00Z"),
        "calverin_chik_americas": dict(program="calverin", version="other", seed=9,
                                       started="2027-01-02T11:00:00Z"),
    }
    for base, r in records.items():
        with open(f"{exp}/{base}.run.json", "w") as out:
            json.dump(dict(program=r["program"], version=r["version"], species="albopictus",
                           disease=base.split("_")[1], continent="americas", area="synth",
                           iterations=5, gsl_rng_type="mt19937", gsl_rng_seed=r["seed"],
                           table=dict(path="t", size=1, checksum=f"{r['seed']:016x}"),
                           status=0, started=r["started"]), out, indent=1)
    out = f"{root}/recorded"
    try:
        status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "synth",
                                 "--species", "albopictus", "--formats", "tif,nc,png", "--out", out)
    finally:
        for base in records:
            os.remove(f"{exp}/{base}.run.json")
    if not checks.check(status == 0, f"export with run records: status {status}: {err}"):
        return
    # density.txt, of no disease, is the last calverin run's: the chik one's
    for name, seed in (("brinmoor_deng.tif", 7), ("brinmoor_deng_sd.tif", 7), ("R0_deng.tif", 8),
                       ("density.tif", 9), ("R0_deng_sd.tif", 8)):
        metadata = gdal.Open(f"{out}/{name}").GetMetadata()
        expected = dict(run_program="brinmoor" if seed == 7 else "calverin",
                        run_version="other" if seed == 9 else "v1.2-3-gabc",
                        run_continent="americas", continent="americas", run_iterations="5",
                        run_gsl_rng_type="mt19937", run_gsl_rng_seed=str(seed),
                        run_table_checksum=f"{seed:016x}")
        got = {k: metadata.get(k) for k in expected}
        checks.check(got == expected, f"{name} with a record: {got}")
    import netCDF4
    with netCDF4.Dataset(f"{out}/albopictus_synth.nc") as nc:
        checks.check(getattr(nc, "continent", None) == "americas" and not hasattr(nc, "run_program"),
                     f"NetCDF global attributes with records: {nc.ncattrs()}")
        for name, seed in (("season_length_deng", 7), ("density", 9)):
            checks.check(getattr(nc.variables[name], "run_gsl_rng_seed", None) == str(seed),
                         f"NetCDF {name}: run attributes {nc.variables[name].ncattrs()}")
    from PIL import Image
    with Image.open(f"{out}/brinmoor_deng.png") as image:
        title = image.text.get("Title", "")
    checks.check("the Americas" in title, f"a map's title with a record: {title!r}")
    # a record kept elsewhere, named by --record; one that cannot be read is refused
    elsewhere = f"{root}/kept.run.json"
    with open(elsewhere, "w") as out_file:
        json.dump(dict(program="brinmoor", disease="deng", continent="europe", version="v9",
                       gsl_rng_seed=3, started="2027-01-03T00:00:00Z"), out_file)
    out = f"{root}/recorded_elsewhere"
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "synth",
                             "--species", "albopictus", "--formats", "tif", "--out", out,
                             "--record", elsewhere)
    metadata = gdal.Open(f"{out}/brinmoor_deng.tif").GetMetadata() if status == 0 else {}
    checks.check(status == 0 and metadata.get("run_version") == "v9"
                 and metadata.get("continent") == "europe" and "run_version" not in
                 gdal.Open(f"{out}/density.tif").GetMetadata(),
                 f"--record: status {status}, {err!r}, metadata {metadata}")
    status, out_text, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "synth",
                                    "--species", "albopictus", "--formats", "tif", "--out",
                                    f"{root}/bad_record", "--record", f"{root}/absent.run.json")
    checks.check(status == 1 and out_text == "" and err.startswith("error: --record")
                 and len(err.splitlines()) == 1, f"--record of no file: status {status}, {err!r}")


def check_blocks(root, gis):
    """Chunks of a few lines, blocks of one row, and the work spread over worker processes
    or done in one give the files of one chunk and block: every CSV and PNG byte, every
    GeoTIFF and NetCDF value."""
    for name, env in (("small chunks, one process", dict(GIS_BLOCK_BYTES="1", GIS_CHUNK_BYTES="100",
                                                         GIS_CSV_LINES="3", GIS_WORKERS="1")),
                      ("small chunks, 5 workers", dict(GIS_BLOCK_BYTES="1", GIS_CHUNK_BYTES="100",
                                                       GIS_CSV_LINES="3", GIS_WORKERS="5")),
                      ("one process", dict(GIS_WORKERS="1"))):
        out = f"{root}/blocks_{len(name)}"
        status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "export_outputs.py"), "--root", root,
                                 "--area", "synth", "--species", "albopictus", "--out", out],
                                env=dict(os.environ, **env))
        if not checks.check(status == 0, f"export in {name}: status {status}: {err}"):
            continue
        checks.check(sorted(os.listdir(gis)) == sorted(os.listdir(out)),
                     f"{name}: files {sorted(os.listdir(out))}")
        for file in sorted(os.listdir(gis)):
            if file.endswith((".csv", ".png")):
                checks.check(open(f"{gis}/{file}", "rb").read() == open(f"{out}/{file}", "rb").read(),
                             f"{file} differs in {name}")
            if file.endswith(".tif"):
                a, b = (gdal.Open(f"{d}/{file}").ReadAsArray() for d in (gis, out))
                checks.check(np.array_equal(a, b, equal_nan=True), f"{file} differs in {name}")
        for variable in ("R0_deng", "season_length_deng", "density_sd"):
            a, b = (gdal.Open(f"NETCDF:{d}/albopictus_synth.nc:{variable}").ReadAsArray() for d in (gis, out))
            checks.check(np.array_equal(a, b, equal_nan=True), f"NetCDF {variable} differs in {name}")


def check_stopped(root):
    """SIGTERM or SIGINT in the middle of an export: status 128 + the signal, no file of it
    left (not even a temporary), no worker process left running."""
    import signal
    import subprocess
    import time
    # Each signal comes once the export has forked its workers (its handlers are in place
    # by then: a signal during the interpreter's start would only test Python's default),
    # then after a further delay, for a few instants of the work.
    for number, delay in ((signal.SIGTERM, 0.0), (signal.SIGINT, 0.5), (signal.SIGTERM, 1.0)):
        out = f"{root}/stopped"
        child = subprocess.Popen(["/usr/bin/python3", os.path.join(tools, "export_outputs.py"),
                                  "--root", root, "--area", "synth", "--species", "albopictus",
                                  "--out", out], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                 text=True)
        family = []
        while not family and child.poll() is None:
            family = subprocess.run(["pgrep", "-P", str(child.pid)], capture_output=True,
                                    text=True).stdout.split()
            time.sleep(0.01)
        time.sleep(delay)
        family = subprocess.run(["pgrep", "-P", str(child.pid)], capture_output=True,
                                text=True).stdout.split() or family
        child.send_signal(number)
        _, err = child.communicate(timeout=60)
        if child.returncode == 0:
            print(f"NOTE: the export ended before the signal at {delay} s; nothing to check")
            shutil.rmtree(out, ignore_errors=True)
            continue
        time.sleep(0.2)
        left = [pid for pid in family if os.path.exists(f"/proc/{pid}")]
        checks.check(child.returncode == 128 + number and err == "",
                     f"signal {number} at {delay} s: status {child.returncode}, stderr {err!r}")
        checks.check(not os.path.exists(out) or not os.listdir(out),
                     f"signal {number} at {delay} s: left {os.listdir(out) if os.path.exists(out) else ''}")
        checks.check(not left, f"signal {number} at {delay} s: workers {left} still running")


def check_options(root, gis):
    """--float32 --cog: Cloud-Optimised GeoTIFFs of 32-bit floats, each the text's value
    rounded to float."""
    out = f"{root}/cog"
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "synth",
                             "--species", "albopictus", "--formats", "tif", "--out", out,
                             "--float32", "--cog")
    if not checks.check(status == 0, f"--float32 --cog: status {status}: {err}"):
        return
    for name in ("R0_deng.tif", "brinmoor_deng.tif", "cell_classes.tif"):
        dataset = gdal.Open(f"{out}/{name}")
        layout = dataset.GetMetadata("IMAGE_STRUCTURE").get("LAYOUT")
        checks.check(layout == "COG", f"--cog: {name} has layout {layout}")
        if name != "cell_classes.tif":
            checks.check(dataset.GetRasterBand(1).DataType == gdal.GDT_Float32, f"--float32: {name} type")
            wide = gdal.Open(f"{gis}/{name}").ReadAsArray()
            checks.check(np.array_equal(dataset.ReadAsArray(), wide.astype(np.float32), equal_nan=True),
                         f"--float32: {name} values are not the 64-bit ones rounded")
    checks.check(sorted(os.listdir(out)) == sorted(n for n in os.listdir(gis) if n.endswith(".tif")),
                 f"--cog left other files: {sorted(os.listdir(out))}")


def check_projected(root, rasters):
    """On a projected --reference (EPSG:3035) the export writes GeoTIFF and NetCDF on that
    grid and CRS, line k at cell k."""
    from osgeo import osr
    directory = os.path.dirname(rasters["stacked"])
    # 20 km cells inside the area, in the LAEA projection of Europe
    reference = fx.write_raster(f"{directory}/laea_reference.tif", [np.zeros((8, 10), np.float32)],
                                (4360000.0, 20000.0, 0.0, 2300000.0, 0.0, -20000.0), epsg=3035)
    arguments = fx.area_arguments(rasters, "laea", root) + ["--reference", reference, "--reproject"]
    status, _, err = fx.tool(tools, "rasters_to_area.py", *arguments)
    if not checks.check(status == 0, f"projected reference: status {status}: {err}"):
        return
    covariates = fx.read_fields(f"{root}/input_files/laea/lm_clim_covariates_laea.csv")
    checks.check(len(covariates) == 80, f"projected reference: {len(covariates)} cells")
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(3035)
    lonlat = osr.SpatialReference()
    lonlat.ImportFromEPSG(4326)
    for item in (crs, lonlat):
        item.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    x, y, _ = osr.CoordinateTransformation(crs, lonlat).TransformPoint(4370000.0, 2290000.0)
    checks.check(abs(float(covariates[0][0]) - x) < 1e-9 and abs(float(covariates[0][1]) - y) < 1e-9,
                 f"projected reference: first cell at {covariates[0][:2]}, expected {x} {y}")
    out = f"{root}/exp/albopictus/laea"
    with open(f"{out}/brinmoor_deng.txt", "w") as season:
        season.writelines(f"{k}.00\n" for k in range(80))
    with open(f"{out}/density.txt", "w") as density:
        density.writelines("\t".join(f"{k}.{m:02d}" for m in range(12)) + "\n" for k in range(80))
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "laea",
                             "--species", "albopictus", "--formats", "tif,nc")
    if not checks.check(status == 0, f"projected export: status {status}: {err}"):
        return
    tif = gdal.Open(f"{out}/gis/brinmoor_deng.tif")
    checks.check(tif.GetSpatialRef().GetAuthorityCode(None) == "3035", "projected export: not EPSG:3035")
    checks.check(tif.GetGeoTransform() == (4360000.0, 20000.0, 0.0, 2300000.0, 0.0, -20000.0),
                 f"projected export: geotransform {tif.GetGeoTransform()}")
    checks.check(np.array_equal(tif.ReadAsArray(), np.arange(80.0).reshape(8, 10)),
                 "projected export: line k is not at cell k")
    status, _, err = fx.run(["gdalinfo", f"NETCDF:{out}/gis/albopictus_laea.nc:density"])
    checks.check(status == 0 and err == "", f"gdalinfo of the projected NetCDF: {status} {err!r}")
    nc = gdal.Open(f"NETCDF:{out}/gis/albopictus_laea.nc:density")
    checks.check(nc.GetSpatialRef() is not None and nc.GetSpatialRef().GetAuthorityCode(None) in ("3035", None)
                 and "Lambert" in nc.GetSpatialRef().ExportToWkt(), "projected NetCDF: no LAEA CRS")
    values = nc.ReadAsArray()
    expected = np.array([[k + m / 100 for k in range(80)] for m in range(12)]).reshape(12, 8, 10)
    checks.check(np.array_equal(values, expected), "projected NetCDF: values are not at their cells")
    checks.check(np.allclose(nc.GetGeoTransform(), tif.GetGeoTransform()),
                 f"projected NetCDF: geotransform {nc.GetGeoTransform()}")


def check_cog_overviews(root):
    """--cog: every overview level of every band holds only values of the band (rounded to
    32 bits, as GDAL makes overviews of 64-bit bands), on a grid wide enough for two levels
    and values whose steps a smoothing resampler overshoots: 0 next to 265.5 days, R0 of 0
    next to 3.41, densities from 0.01 to 1234.56, a corner of nan."""
    columns, rows = 1100, 40
    area = f"{root}/input_files/wide"
    exp = f"{root}/exp/albopictus/wide"
    os.makedirs(area)
    os.makedirs(exp)
    cells = rows * columns
    lon = np.tile(np.arange(columns) * 0.01 + 0.005, rows)
    lat = np.repeat(50 - np.arange(rows) * 0.01 - 0.005, columns)
    step = (np.arange(cells) // 7) % 2  # runs of 7 cells: 0, the top
    corner = (np.arange(cells) % columns < 50) & (np.arange(cells) < 5 * columns)
    with open(f"{area}/lm_clim_covariates_wide.csv", "w") as out:
        out.writelines(f"{x!r}\t{y!r}\t1\t1\t300\t1\t1\t1\t100\n" for x, y in zip(lon, lat))
    with open(f"{area}/wc_temp_wide.csv", "w") as out:
        out.writelines("\t".join(["20.5"] * 12) + "\n" for _ in range(cells))
    texts = {"brinmoor_deng": ("0.0", "265.5", "nan", "12.3"), "R0_deng": ("0.00", "3.41", "nan", "0.97"),
             "density": ("0.00", "1234.56", "nan", "0.01")}
    for base, (low, high, missing, other) in texts.items():
        width = 1 if base == "brinmoor_deng" else 12
        words = np.array([low, high, missing])[step]
        words[::13] = other
        words[corner] = missing  # nan in runs would make a smoothing resampler's levels nan
        with open(f"{exp}/{base}.txt", "w") as out:
            out.writelines("\t".join([word] * width) + "\n" for word in words)
    out = f"{root}/wide_cog"
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "wide",
                             "--species", "albopictus", "--formats", "tif", "--cog", "--out", out)
    if not checks.check(status == 0, f"--cog on a wide grid: status {status}: {err}"):
        return
    for name in ("brinmoor_deng.tif", "R0_deng.tif", "density.tif", "cell_classes.tif"):
        dataset = gdal.Open(f"{out}/{name}")
        for b in range(dataset.RasterCount):
            band = dataset.GetRasterBand(b + 1)
            base = band.ReadAsArray()
            values = set(base[np.isfinite(base)].astype(np.float32).tolist()) if base.dtype.kind == "f" \
                else set(base.ravel().tolist())
            levels = band.GetOverviewCount()
            checks.check(levels >= 2, f"--cog {name} band {b + 1}: {levels} overview levels")
            for level in range(levels):
                seen = band.GetOverview(level).ReadAsArray()
                seen = seen[np.isfinite(seen)] if seen.dtype.kind == "f" else seen.ravel()
                strange = set(seen.astype(np.float32).tolist() if seen.dtype.kind == "f"
                              else seen.tolist()) - values
                checks.check(not strange, f"--cog {name} band {b + 1} overview {level}: values not in "
                             f"the data, e.g. {sorted(strange)[:4]}")


def check_holes(root):
    """Cells absent from the covariate file are nodata in the grid the export infers."""
    area = f"{root}/input_files/holes"
    os.makedirs(area)
    os.makedirs(f"{root}/exp/aegypti/holes")
    cells = [(lon, lat) for lat in (2.5, 1.5, 0.5) for lon in (-1.5, -0.5, 0.5) if (lon, lat) != (-0.5, 1.5)]
    with open(f"{area}/lm_clim_covariates_holes.csv", "w") as out:
        out.writelines(f"{lon}\t{lat}\t1\t1\t1\t1\t1\t1\t100\n" for lon, lat in cells)
    with open(f"{root}/exp/aegypti/holes/density_sd.txt", "w") as out:
        out.writelines(f"{k}.000000\n" for k in range(len(cells)))
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "holes",
                             "--species", "aegypti", "--formats", "tif")
    checks.check(status == 0, f"export of an area with a hole: status {status}: {err}")
    dataset = gdal.Open(f"{root}/exp/aegypti/holes/gis/density_sd.tif")
    data = dataset.ReadAsArray()
    expected = np.array([[0, 1, 2], [3, np.nan, 4], [5, 6, 7]])
    checks.check(np.array_equal(data, expected, equal_nan=True), f"grid with a hole: {data.tolist()}")
    # the grid inferred from the positions: cells of 1 degree, edges half a cell out
    checks.check(dataset.GetGeoTransform() == (-2.0, 1.0, 0.0, 3.0, 0.0, -1.0),
                 f"grid with a hole: geotransform {dataset.GetGeoTransform()}")


def main():
    work = tempfile.mkdtemp(prefix="gis_round_trip.")
    try:
        rasters = fx.make_rasters(f"{work}/rasters")
        root = f"{work}/project"
        status, out, err = fx.tool(tools, "rasters_to_area.py", *fx.area_arguments(rasters, "synth", root))
        if not checks.check(status == 0 and err == "", f"rasters_to_area: status {status}: {err}"):
            checks.finish()
        checks.check(all(os.path.isdir(f"{root}/exp/{s}/synth") for s in ("albopictus", "aegypti")),
                     "the exp directories of both species were not created")
        covariates = check_area(root, rasters)
        check_summary(out, rasters)
        check_windows(root, rasters)
        check_climate_model(root, rasters)
        check_variants(root, rasters)
        check_reference_grid(root, rasters)
        run_programs(root)
        check_export(root, covariates)
        check_holes(root)
        check_cog_overviews(root)
        check_projected(root, rasters)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


main()
