#!/usr/bin/python3
"""Turns the one-line-per-cell outputs of a run into GeoTIFF, CF NetCDF, CSV and PNG maps,
placing each line at the grid cell that the area's covariate file gives for it."""

import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gis_common import (DISEASES, DISEASE_NAMES, MONTHS, SPECIES, SPECIES_NAMES,  # noqa: E402
                        Refusal, StagedFiles, import_or_exit, run_tool)

np = import_or_exit("numpy")

FORMATS = ("tif", "nc", "csv", "png")

# One record per kind of output file: 'name' (the NetCDF variable) takes the disease; 'units'
# is shown to people, 'cf_units' is what NetCDF readers parse; 'scale' picks the map's colours
# and 'bar' labels its colour bar.
QUANTITIES = (
    dict(file="brinmoor_{d}.txt", name="season_length_{d}", monthly=False,
         units="days", cf_units="day", scale="season", bar="days",
         title="Mean length of the epidemic season (R0 above 1)",
         long_name="mean length of the epidemic season, longest run of days with R0 above 1"),
    dict(file="brinmoor_{d}_sd.txt", name="season_length_sd_{d}", monthly=False,
         units="days", cf_units="day", scale="spread", bar="days",
         title="Standard deviation of the epidemic season length",
         long_name="standard deviation over the iterations of the epidemic season length"),
    dict(file="R0_{d}.txt", name="R0_{d}", monthly=True,
         units="1", cf_units="1", scale="r0", bar="R0 (the disease spreads where R0 > 1)",
         title="Mean basic reproduction number R0 on the first day of each month",
         long_name="mean basic reproduction number R0 on the first day of the month"),
    dict(file="R0_{d}_sd.txt", name="R0_sd_{d}", monthly=False,
         units="1", cf_units="1", scale="spread", bar="standard deviation of R0",
         title="Standard deviation of R0 in the month of its peak mean",
         long_name="standard deviation over the iterations of R0 in the peak month"),
    dict(file="density.txt", name="density", monthly=True,
         units="vectors per grid cell", cf_units="1", scale="log",
         bar="vectors per grid cell (log scale)",
         title="Mean vector density on the first day of each month",
         long_name="mean vector density on the first day of the month"),
    dict(file="density_sd.txt", name="density_sd", monthly=False,
         units="vectors per grid cell", cf_units="1", scale="log",
         bar="vectors per grid cell (log scale)",
         title="Standard deviation of the vector density in the month of its peak mean",
         long_name="standard deviation over the iterations of the vector density in the peak month"),
)

MONTH_STARTS = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)
# The largest grid the tool builds: beyond it the positions are almost surely not one grid.
MAX_GRID_CELLS = 50_000_000


class Output:
    """One output file of a run, read: its quantity, disease, text tokens and values."""

    def __init__(self, quantity, disease, path, cells):
        self.quantity = quantity
        self.disease = disease
        self.path = path
        self.base = os.path.splitext(os.path.basename(path))[0]
        self.name = quantity["name"].format(d=disease)
        width = 12 if quantity["monthly"] else 1
        self.tokens = read_table(path, width)
        if len(self.tokens) > cells:
            raise Refusal(f"{path}: has {len(self.tokens)} lines but the area has {cells} cells; "
                          "is it the output of another area?")
        self.values = np.array([[float(t) for t in line] for line in self.tokens],
                               dtype=np.float64).reshape(len(self.tokens), width)


def fields_of(line):
    """A line's fields as the programs split them: tabs, a run of tabs counting as one."""
    return [field for field in line.rstrip("\r\n").split("\t") if field]


def read_table(path, width):
    """The fields of every line of an output file, each line holding `width` numbers."""
    rows = []
    with open(path, encoding="ascii", errors="replace") as lines:
        for number, line in enumerate(lines, 1):
            fields = fields_of(line)
            if len(fields) != width:
                raise Refusal(f"{path} line {number}: {len(fields)} values where an output line "
                              f"holds {width}")
            for field in fields:
                try:
                    float(field)
                except ValueError:
                    raise Refusal(f"{path} line {number}: '{field}' is not a number") from None
            rows.append(fields)
    return rows


def read_positions(path):
    """Fields 0 and 1 (longitude, latitude of the cell centre) of every covariate line."""
    if not os.path.isfile(path):
        raise Refusal(f"{path}: no such file (the area's covariate file gives the cell positions)")
    tokens, values = [], []
    with open(path, encoding="ascii", errors="replace") as lines:
        for number, line in enumerate(lines, 1):
            fields = fields_of(line)
            try:
                lon, lat = float(fields[0]), float(fields[1])
            except (IndexError, ValueError):
                raise Refusal(f"{path} line {number}: fields 0 and 1 are not a longitude and a "
                              "latitude") from None
            if not (math.isfinite(lon) and math.isfinite(lat) and -90 <= lat <= 90
                    and -360 <= lon <= 360):
                raise Refusal(f"{path} line {number}: {fields[0]} {fields[1]} is not a longitude "
                              "and latitude in degrees; use --formats csv for a table of the values")
            tokens.append(fields[:2])
            values.append((lon, lat))
    if not values:
        raise Refusal(f"{path}: has no cells")
    return tokens, np.array(values)


class Grid:
    """The regular longitude/latitude grid that holds every cell centre."""

    def __init__(self, positions, source):
        lon, lat = positions[:, 0], positions[:, 1]
        dx = axis_step(lon)
        dy = axis_step(lat)
        if dx is None and dy is None:
            raise Refusal(f"{source}: a single cell has no cell size; use --formats csv")
        dx = dx or dy
        dy = dy or dx
        self.west_centre, self.north_centre = lon.min(), lat.max()
        column = (lon - self.west_centre) / dx
        row = (self.north_centre - lat) / dy
        off = np.maximum(np.abs(column - np.round(column)), np.abs(row - np.round(row)))
        if off.max() > 1e-4:
            line = int(off.argmax())
            raise Refusal(f"{source}: the cell positions do not form a regular longitude/latitude "
                          f"grid (line {line + 1}, at {lon[line]:g} {lat[line]:g}, is not a whole "
                          f"number of {dx:g} x {dy:g} degree cells from the others); use "
                          "--formats csv for a table of lon, lat and values")
        self.columns = int(round(column.max())) + 1
        self.rows = int(round(row.max())) + 1
        if self.columns * self.rows > MAX_GRID_CELLS:
            raise Refusal(f"{source}: the cell positions would need a grid of {self.columns} x "
                          f"{self.rows} cells; they do not form one grid. Use --formats csv")
        # the step from the whole span: closer to the true cell size than one gap
        self.dx = (lon.max() - self.west_centre) / (self.columns - 1) if self.columns > 1 else dx
        self.dy = (self.north_centre - lat.min()) / (self.rows - 1) if self.rows > 1 else dy
        column = (lon - self.west_centre) / self.dx
        row = (self.north_centre - lat) / self.dy
        self.column = np.round(column).astype(int)
        self.row = np.round(row).astype(int)
        flat = self.row * self.columns + self.column
        unique, first = np.unique(flat, return_index=True)
        if len(unique) != len(flat):
            twice = np.setdiff1d(np.arange(len(flat)), first)[0]
            raise Refusal(f"{source}: line {twice + 1} repeats the position of an earlier line; "
                          "use --formats csv for a table of lon, lat and values")

    def place(self, values):
        """Values of the first len(values) cells on the grid: (bands, rows, columns), NaN elsewhere."""
        out = np.full((values.shape[1], self.rows, self.columns), np.nan)
        count = values.shape[0]
        out[:, self.row[:count], self.column[:count]] = values.T
        return out

    def transform(self):
        return (self.west_centre - self.dx / 2, self.dx, 0.0,
                self.north_centre + self.dy / 2, 0.0, -self.dy)

    def lon_centres(self):
        return self.west_centre + np.arange(self.columns) * self.dx

    def lat_centres(self):
        return self.north_centre - np.arange(self.rows) * self.dy


def axis_step(coordinate):
    """The smallest spacing between distinct values of one coordinate, or None for one value."""
    distinct = np.unique(coordinate)
    if len(distinct) < 2:
        return None
    gaps = np.diff(distinct)
    span = distinct[-1] - distinct[0]
    gaps = gaps[gaps > span * 1e-9]
    return float(gaps.min())


def find_outputs(exp_dir, diseases, cells):
    outputs = []
    for quantity in QUANTITIES:
        for disease in (diseases if "{d}" in quantity["file"] else (None,)):
            path = os.path.join(exp_dir, quantity["file"].format(d=disease))
            if not os.path.isfile(path):
                continue
            if os.path.getsize(path) == 0:
                print(f"note: {path} is empty; skipped", file=sys.stderr)
                continue
            outputs.append(Output(quantity, disease, path, cells))
    if not outputs:
        raise Refusal(f"{exp_dir}: holds no output file of a run "
                      f"({', '.join(q['file'].format(d='<disease>') for q in QUANTITIES)})")
    for output in outputs:
        if len(output.tokens) < cells:
            print(f"note: {output.path} has lines for {len(output.tokens)} of {cells} cells "
                  "(the run stopped early?); the others are nodata", file=sys.stderr)
    return outputs


def band_names(output):
    return list(MONTHS) if output.quantity["monthly"] else [output.quantity["long_name"]]


def write_geotiff(path, output, grid, context):
    from osgeo import gdal, osr
    gdal.UseExceptions()
    data = grid.place(output.values)
    options = ["COMPRESS=DEFLATE", "PREDICTOR=3"]
    dataset = gdal.GetDriverByName("GTiff").Create(path, grid.columns, grid.rows, data.shape[0],
                                                   gdal.GDT_Float64, options)
    dataset.SetGeoTransform(grid.transform())
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    dataset.SetSpatialRef(crs)
    dataset.SetMetadata({"quantity": output.quantity["long_name"], "units": output.quantity["units"],
                         "species": context["species"], "disease": output.disease or "any",
                         "area": context["area"], "source": os.path.basename(output.path)})
    for index, name in enumerate(band_names(output)):
        band = dataset.GetRasterBand(index + 1)
        band.SetNoDataValue(float("nan"))
        band.SetDescription(name)
        band.SetUnitType(output.quantity["units"])
        band.WriteArray(data[index])
    dataset.FlushCache()
    dataset = None


def write_cell_classes(path, grid, covariates, temperatures):
    """cell_classes.tif on the outputs' grid: 0 no cell or a monthly temperature missing (sea,
    outside the area), 1 climate data but a covariate or the population missing, 2 complete."""
    from osgeo import gdal, osr
    gdal.UseExceptions()

    def complete(path, first, width):
        with open(path, encoding="ascii", errors="replace") as lines:
            return np.array([all(is_number(f) for f in fields_of(line)[first:first + width])
                             and len(fields_of(line)) >= first + width for line in lines], bool)
    climate = complete(temperatures, 0, 12) if os.path.isfile(temperatures) else None
    data = complete(covariates, 2, 7)
    cells = len(grid.row)
    if climate is None or len(climate) < cells:
        climate = np.concatenate((climate if climate is not None else np.zeros(0, bool),
                                  np.zeros(cells, bool)))[:cells]
    classes = np.where(climate[:cells], np.where(data[:cells], 2, 1), 0).astype(np.uint8)
    out = np.zeros((grid.rows, grid.columns), np.uint8)
    out[grid.row, grid.column] = classes
    dataset = gdal.GetDriverByName("GTiff").Create(path, grid.columns, grid.rows, 1, gdal.GDT_Byte,
                                                   ["COMPRESS=DEFLATE"])
    dataset.SetGeoTransform(grid.transform())
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    dataset.SetSpatialRef(crs)
    band = dataset.GetRasterBand(1)
    band.SetDescription("0 no climate data, 1 covariate or population missing, 2 complete")
    band.WriteArray(out)
    dataset.FlushCache()
    dataset = None


def is_number(field):
    try:
        return math.isfinite(float(field))
    except ValueError:
        return False


def write_netcdf(path, outputs, grid, context):
    netCDF4 = import_or_exit("netCDF4")
    with netCDF4.Dataset(path, "w", format="NETCDF4") as nc:
        nc.Conventions = "CF-1.8"
        nc.title = (f"Transmission risk outputs: {SPECIES_NAMES[context['species']]}, "
                    f"area {context['area']}")
        nc.source = "brinmoor and calverin outputs: " + ", ".join(
            os.path.basename(o.path) for o in outputs)
        nc.createDimension("lat", grid.rows)
        nc.createDimension("lon", grid.columns)
        if any(o.quantity["monthly"] for o in outputs):
            nc.createDimension("month", 12)
            # The monthly values are those of each month's first day in the programs' year
            # of 365 days: a time axis, which GDAL and CF readers recognise as such.
            month = nc.createVariable("month", "f8", ("month",))
            month.standard_name, month.axis = "time", "T"
            month.long_name = "first day of the month"
            month.units = "days since 2001-01-01 00:00:00"
            month.calendar = "noleap"
            month[:] = MONTH_STARTS
        lat = nc.createVariable("lat", "f8", ("lat",))
        lat.standard_name, lat.long_name, lat.units, lat.axis = "latitude", "latitude", "degrees_north", "Y"
        lat[:] = grid.lat_centres()
        lon = nc.createVariable("lon", "f8", ("lon",))
        lon.standard_name, lon.long_name, lon.units, lon.axis = "longitude", "longitude", "degrees_east", "X"
        lon[:] = grid.lon_centres()
        crs = nc.createVariable("crs", "i4")
        crs.grid_mapping_name = "latitude_longitude"
        crs.longitude_of_prime_meridian = 0.0
        crs.semi_major_axis = 6378137.0
        crs.inverse_flattening = 298.257223563
        crs.crs_wkt = WGS84_WKT
        crs.assignValue(0)
        for output in outputs:
            dims = ("month", "lat", "lon") if output.quantity["monthly"] else ("lat", "lon")
            variable = nc.createVariable(output.name, "f8", dims, zlib=True, complevel=4,
                                         fill_value=np.nan)
            variable.long_name = output.quantity["long_name"] + (
                f", {DISEASE_NAMES[output.disease]}" if output.disease else "")
            variable.units = output.quantity["cf_units"]
            if output.quantity["cf_units"] != output.quantity["units"]:
                variable.comment = f"in {output.quantity['units']}"
            variable.grid_mapping = "crs"
            data = grid.place(output.values)
            variable[:] = data if output.quantity["monthly"] else data[0]


WGS84_WKT = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,'
             '298.257223563,LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",'
             '0.0174532925199433]],CS[ellipsoidal,2],AXIS["geodetic latitude (Lat)",north,'
             'ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],AXIS["geodetic longitude (Lon)",'
             'east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4326]]')


def write_csv(path, output, positions):
    """lon, lat and the values as the run wrote them, one row per cell with a line."""
    header = ["lon", "lat"] + ([m[:3].lower() for m in MONTHS] if output.quantity["monthly"]
                               else [output.name])
    with open(path, "w", encoding="ascii", newline="\n") as out:
        out.write(",".join(header) + "\n")
        for place, values in zip(positions, output.tokens):
            out.write(",".join(place + values) + "\n")


def parse_arguments():
    parser = OneLineParser(
        description="Write the outputs of a run below ROOT/exp/SPECIES/AREA/ as GeoTIFF, NetCDF, "
                    "CSV and PNG maps, on the grid of the cell positions in the area's covariate file.")
    parser.add_argument("--root", default=".", help="project directory holding input_files/ and "
                        "exp/ (default: the current directory)")
    parser.add_argument("--area", required=True)
    parser.add_argument("--species", required=True, choices=SPECIES)
    parser.add_argument("--disease", action="append", choices=DISEASES,
                        help="export only this disease's files (may be repeated; default: all found)")
    parser.add_argument("--formats", default=",".join(FORMATS),
                        help=f"comma-separated subset of {','.join(FORMATS)} (default: all)")
    parser.add_argument("--out", help="directory for the files (default: ROOT/exp/SPECIES/AREA/gis)")
    return parser.parse_args()


class OneLineParser(argparse.ArgumentParser):
    def error(self, message):
        print(f"error: {message} (see --help)", file=sys.stderr)
        sys.exit(1)


def main():
    args = parse_arguments()
    formats = [f for f in args.formats.split(",") if f]
    unknown = [f for f in formats if f not in FORMATS]
    if unknown or not formats:
        raise Refusal(f"--formats takes a comma-separated subset of {','.join(FORMATS)}, "
                      f"not '{args.formats}'")
    exp_dir = os.path.join(args.root, "exp", args.species, args.area)
    covariates = os.path.join(args.root, "input_files", args.area, f"lm_clim_covariates_{args.area}.csv")
    position_tokens, positions = read_positions(covariates)
    outputs = find_outputs(exp_dir, args.disease or DISEASES, len(positions))
    grid = None
    if formats != ["csv"]:
        grid = Grid(positions, covariates)
    if "tif" in formats:
        import_or_exit("osgeo")
    if "png" in formats:
        import_or_exit("matplotlib")
    if "nc" in formats:
        import_or_exit("netCDF4")
    context = dict(species=args.species, area=args.area)
    out_dir = args.out or os.path.join(exp_dir, "gis")
    area_files = (covariates, os.path.join(args.root, "input_files", args.area,
                                           f"wc_temp_{args.area}.csv"))
    written = write_all(out_dir, formats, outputs, grid, position_tokens, context, area_files)
    for path in written:
        print(path)


def write_all(out_dir, formats, outputs, grid, position_tokens, context, area_files):
    """Writes every requested file under a temporary name, then renames them all."""
    created = not os.path.isdir(out_dir)
    staged = StagedFiles()
    scratch = StagedFiles()  # GeoTIFFs the maps read when tif is not asked for
    finals = []
    try:
        os.makedirs(out_dir, exist_ok=True)
        classes = None
        if "tif" in formats or "png" in formats:
            target = os.path.join(out_dir, "cell_classes.tif")
            if "tif" in formats:
                finals.append(target)
            classes = (staged if "tif" in formats else scratch).path_for(target)
            write_cell_classes(classes, grid, *area_files)
        for output in outputs:
            stem = os.path.join(out_dir, output.base)
            tif = None
            if "tif" in formats or "png" in formats:
                if "tif" in formats:
                    finals.append(stem + ".tif")
                tif = (staged if "tif" in formats else scratch).path_for(stem + ".tif")
                write_geotiff(tif, output, grid, context)
            if "csv" in formats:
                finals.append(stem + ".csv")
                write_csv(staged.path_for(finals[-1]), output, position_tokens)
            if "png" in formats:
                import maps
                finals.append(stem + ".png")
                maps.draw(staged.path_for(finals[-1]), tif, classes, output.quantity,
                          dict(context, disease=output.disease))
        if "nc" in formats:
            finals.append(os.path.join(out_dir, f"{context['species']}_{context['area']}.nc"))
            write_netcdf(staged.path_for(finals[-1]), outputs, grid, context)
        scratch.discard()
        staged.commit()
    except (OSError, RuntimeError) as failure:
        scratch.discard()
        staged.discard()
        if created and os.path.isdir(out_dir) and not os.listdir(out_dir):
            os.rmdir(out_dir)
        raise Refusal(f"cannot write into {out_dir}: {failure}") from None
    except BaseException:
        scratch.discard()
        staged.discard()
        raise
    return finals


if __name__ == "__main__":
    run_tool(main)
