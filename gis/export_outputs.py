#!/usr/bin/python3
"""Turns the one-line-per-cell outputs of a run into GeoTIFF, CF NetCDF, CSV and PNG maps,
placing each line at the grid cell that the area's covariate file gives for it."""

import argparse
import os
import sys
import time
from functools import partial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gis_common import (DISEASES, DISEASE_NAMES, GRID_FILE, MONTHS, SPECIES,  # noqa: E402
                        SPECIES_NAMES, Refusal, StagedFiles, import_or_exit, read_grid_file,
                        run_tool)

np = import_or_exit("numpy")
import_or_exit("pandas")
import text_columns as tc  # noqa: E402
import workers  # noqa: E402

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
# Rows of the output grid held at once: about this many bytes of values per file, in each
# worker process (GIS_BLOCK_BYTES overrides it, for the tests of blocks against one block).
BLOCK_BYTES = int(os.environ.get("GIS_BLOCK_BYTES", 8 << 20))
# The cell classes of cell_classes.tif.
NO_CELL, INCOMPLETE, COMPLETE = 0, 1, 2
# Covariate fields the programs test for missing data: covariates 0, 1, 3, 4 and the population.
NEEDED_FIELDS = (2, 3, 5, 6, 8)

WGS84_WKT = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,'
             '298.257223563,LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",'
             '0.0174532925199433]],CS[ellipsoidal,2],AXIS["geodetic latitude (Lat)",north,'
             'ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],AXIS["geodetic longitude (Lon)",'
             'east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4326]]')



class Output:
    """One output file of a run, checked: its quantity, disease, path and complete lines."""

    def __init__(self, quantity, disease, path, cells, allow_partial, pieces):
        self.quantity = quantity
        self.disease = disease
        self.path = path
        self.base = os.path.splitext(os.path.basename(path))[0]
        self.name = quantity["name"].format(d=disease)
        self.width = 12 if quantity["monthly"] else 1
        self.pieces = pieces
        lines = sum(piece[3] for piece in pieces)
        cut = os.path.getsize(path) > (pieces[-1][1] if pieces else 0)
        total = lines + (1 if cut else 0)
        if total > cells:
            raise Refusal(f"{path}: has {total} lines but the area has {cells} cells; "
                          "is it the output of another area?")
        if cut and not allow_partial:
            raise Refusal(f"{path} line {total}: the last line has no line feed (a stopped run "
                          "or a full disk cut it); --partial exports the complete lines")
        if lines < cells and not allow_partial:
            raise Refusal(f"{path}: has {lines} lines but the area has {cells} cells (the run "
                          "stopped early?); --partial exports the complete lines")
        self.lines = lines
        self.values = None  # the scratch file of its values, once parse_piece has filled it
        self.note = None
        if lines < cells:
            self.note = (f"note: {path}: {lines} complete lines of {cells} cells exported "
                         "(--partial); the other cells are nodata")

    def blocks(self):
        """(first line number, values) of the file's complete lines, chunk by chunk, read
        from the values the parse wrote."""
        step = max(1, BLOCK_BYTES // (8 * self.width))
        with open(self.values, "rb") as source:
            for first in range(1, self.lines + 1, step):
                count = min(step, self.lines - first + 1)
                values = np.empty((count, self.width))
                if source.readinto(memoryview(values).cast("B")) != values.nbytes:
                    raise OSError(f"{self.values}: shorter than its values")
                yield first, values


def parse_piece(output, start, end, first):
    """Parses one piece of an output file (whole lines, the first being line `first`) into
    its rows of the values file, if it has one: line k's values at row k - 1, as doubles."""
    values = open(output.values, "r+b") if output.values else None
    try:
        for number, block, lines in tc.chunks(output.path, start=start, end=end, first=first):
            try:
                parsed = tc.read_block(output.path, number, block, lines, output.width)
            except tc.TextFault as fault:
                raise Refusal(f"{fault.path} line {fault.number}: "
                              f"{fault.what.replace('a line', 'an output line')}") from None
            if values:
                values.seek((number - 1) * output.width * 8)
                values.write(np.ascontiguousarray(parsed, dtype=np.float64).tobytes())
    finally:
        if values:
            values.close()


class Area:
    """What the export takes from the area's files: the cell positions (longitude, latitude),
    their text for the CSV, and each cell's class for cell_classes.tif. The files are read
    in pieces of whole lines (`ranges`: start, end, first line number), one child process
    a piece."""

    def __init__(self, covariates, temperatures, keep_positions, output_paths):
        if not os.path.isfile(covariates):
            raise Refusal(f"{covariates}: no such file (the area's covariate file gives the cell "
                          "positions)")
        self.covariates = covariates
        self.temperatures = temperatures
        parts = 2 * workers.worker_count(1 << 20)
        ranges = tc.line_ranges(covariates, parts)
        climate_ranges = tc.line_ranges(temperatures, parts) if os.path.isfile(temperatures) \
            else []
        output_ranges = [tc.line_ranges(path, parts) for path in output_paths]
        every = [ranges, climate_ranges] + output_ranges
        counts = workers.run_all([partial(tc.count_range, path, a, b)
                                  for path, pieces in zip([covariates, temperatures] + output_paths,
                                                          every)
                                  for a, b in pieces])
        numbered_ones = []
        for pieces in every:
            numbered_ones.append(numbered(pieces, counts[:len(pieces)]))
            counts = counts[len(pieces):]
        self.ranges, climate_ranges = numbered_ones[:2]
        # (start, end, first line, lines) of every piece of each output file
        self.output_pieces = dict(zip(output_paths, numbered_ones[2:]))
        self.cells = sum(piece[3] for piece in self.ranges)
        if self.cells == 0:
            raise Refusal(f"{covariates}: has no cells")
        climate_ranges = [r for r in climate_ranges if r[2] <= self.cells]
        scans = workers.run_all(
            [partial(scan_covariates, covariates, a, b, first, keep_positions)
             for a, b, first, _ in self.ranges]
            + [partial(scan_climate, temperatures, a, b, first, self.cells)
               for a, b, first, _ in climate_ranges])
        pieces, climate_pieces = scans[:len(ranges)], scans[len(ranges):]
        self.first, self.last = pieces[0]["first"], pieces[-1]["last"]
        self.lon = self.lat = None
        if keep_positions:
            self.lon = np.concatenate([p["lon"] for p in pieces])
            self.lat = np.concatenate([p["lat"] for p in pieces])
        complete = np.concatenate([p["complete"] for p in pieces])
        self.classes = np.where(complete, COMPLETE, INCOMPLETE).astype(np.uint8)
        del complete, pieces
        if climate_ranges:
            climate = np.zeros(self.cells, dtype=bool)
            for (_, _, first, _), piece in zip(climate_ranges, climate_pieces):
                climate[first - 1:first - 1 + len(piece)] = piece
            self.classes[~climate] = NO_CELL
        elif os.path.isfile(temperatures):
            self.classes[:] = NO_CELL  # a file of no complete line: no cell has climate data

    def positions(self):
        """Longitudes and latitudes of every cell (read again when they were not kept)."""
        if self.lon is None:
            pieces = workers.run_all([partial(scan_covariates, self.covariates, a, b, first, True)
                                      for a, b, first, _ in self.ranges])
            self.lon = np.concatenate([p["lon"] for p in pieces])
            self.lat = np.concatenate([p["lat"] for p in pieces])
        return self.lon, self.lat


def numbered(ranges, counts):
    """(start, end, number of its first line, lines) of each byte range, from the ranges'
    line counts."""
    firsts = np.cumsum([1] + list(counts[:-1])) if counts else []
    return [(a, b, int(first), count) for (a, b), first, count in zip(ranges, firsts, counts)]


def scan_covariates(path, start, end, first, keep_positions):
    """One piece of the covariate file: its first and last positions, every position when
    `keep_positions`, and per line whether the needed fields are all there."""
    lons, lats, complete = [], [], []
    last = None
    for number, block, lines in tc.chunks(path, start=start, end=end, first=first):
        lon, lat, full = position_block(path, number, block, lines, keep_positions)
        if keep_positions or not lons:
            lons.append(lon)
            lats.append(lat)
        last = (float(lon[-1]), float(lat[-1]))
        complete.append(full)
    piece = dict(first=(float(lons[0][0]), float(lats[0][0])), last=last,
                 complete=np.concatenate(complete), lon=None, lat=None)
    if keep_positions:
        piece["lon"], piece["lat"] = np.concatenate(lons), np.concatenate(lats)
    return piece


def scan_climate(path, start, end, first, cells):
    """Per line of one piece of the temperature file (up to line `cells`), whether all
    twelve months are there."""
    pieces = []
    for number, block, lines in tc.chunks(path, cells, start=start, end=end, first=first):
        missing = tc.nan_in_fields(block, lines, 12, range(12))
        if missing is None:
            missing = np.isnan(climate_block(path, number, block, lines)).any(axis=1)
        pieces.append(~missing)
    return np.concatenate(pieces) if pieces else np.zeros(0, dtype=bool)


def position_block(path, first, block, lines, every=True):
    """Longitudes, latitudes and data completeness of a block of covariate lines; unless
    `every`, only the first and last lines' positions are wanted."""
    width = block[:block.index(b"\n")].count(b"\t") + 1
    if not every and width >= 9:
        missing = tc.nan_in_fields(block, lines, width, NEEDED_FIELDS)
        if missing is not None:
            last = block.rfind(b"\n", 0, len(block) - 1) + 1
            ends = [slow_positions(path, number, line)
                    for number, line in ((first, block[:block.index(b"\n") + 1]),
                                         (first + lines - 1, block[last:]))]
            check_positions(path, first, block, np.array([ends[0][0, 0], ends[1][0, 0]]),
                            np.array([ends[0][0, 1], ends[1][0, 1]]), [0, lines - 1])
            return (np.array([ends[0][0, 0], ends[1][0, 0]]),
                    np.array([ends[0][0, 1], ends[1][0, 1]]), ~missing)
    values = None
    if width >= 9 and tc.clean(block, lines, width):
        values = tc.parse_block(block, lines, width, tc.ROUGH, usecols=[0, 1] + list(NEEDED_FIELDS))
    if values is None:
        values = slow_positions(path, first, block)
    lon, lat = values[:, 0], values[:, 1]
    check_positions(path, first, block, lon, lat, range(len(lon)))
    return lon, lat, ~np.isnan(values[:, 2:]).any(axis=1)


def check_positions(path, first, block, lon, lat, lines):
    """Refuses positions that are not degrees; `lines` are their indices in the block."""
    bad = ~(np.isfinite(lon) & np.isfinite(lat) & (np.abs(lat) <= 90) & (np.abs(lon) <= 360))
    if bad.any():
        at = list(lines)[int(np.flatnonzero(bad)[0])]
        fields = tc.fields_of(block.split(b"\n")[at])
        text = " ".join(f.decode("ascii", "replace") for f in fields[:2])
        raise Refusal(f"{path} line {first + at}: {text} is not a longitude and latitude in "
                      "degrees; use --formats csv for a table of the values")


def slow_positions(path, first, block):
    """The literal reading of covariate lines: positions, then the needed fields (NaN when a
    line lacks one)."""
    out = np.full((block.count(b"\n"), 2 + len(NEEDED_FIELDS)), np.nan)
    for index, line in enumerate(block.split(b"\n")[:-1]):
        fields = tc.fields_of(line)
        position = [tc.to_number(f) for f in fields[:2]]
        if len(position) < 2 or None in position:
            raise Refusal(f"{path} line {first + index}: fields 0 and 1 are not a longitude and a "
                          "latitude")
        out[index, :2] = position
        for place, field in enumerate(NEEDED_FIELDS):
            value = tc.to_number(fields[field]) if field < len(fields) else None
            out[index, 2 + place] = np.nan if value is None else value
    return out


def climate_block(path, first, block, lines):
    """The monthly temperatures of a block of lines; NaN where a month is absent or unreadable."""
    if tc.clean(block, lines, 12):
        values = tc.parse_block(block, lines, 12, tc.ROUGH)
        if values is not None:
            return values
    out = np.full((lines, 12), np.nan)
    for index, line in enumerate(block.split(b"\n")[:-1]):
        for month, field in enumerate(tc.fields_of(line)[:12]):
            value = tc.to_number(field)
            out[index, month] = np.nan if value is None else value
    return out


class Grid:
    """The raster that holds every cell: its size, geotransform and CRS, and per line of the
    area the cell it fills (flat index, row by row from the north-west corner)."""

    def __init__(self, area, source, grid_file=None):
        self.source = source
        if grid_file is not None and grid_file["columns"] * grid_file["rows"] == area.cells \
                and self.from_file(grid_file, area):
            pass
        else:
            self.from_positions(*area.positions(), source)
        # Compressed GeoTIFF strips of up to 64 rows and about 1 MiB: DEFLATE of one-row strips
        # is twice as slow and its files larger. A block of rows is whole strips, so that
        # every strip is compressed once, complete.
        self.strip_rows = max(1, min(64, self.rows, (1 << 20) // (self.columns * 8)))
        rows = BLOCK_BYTES // (self.columns * 8 * 12) // self.strip_rows * self.strip_rows
        self.block_rows = max(1, min(self.rows, max(rows, self.strip_rows)))

    def from_file(self, grid, area):
        """The grid the area was made on, line k being cell k, when the first and last
        lines lie at its first and last cells (else the file is not this area's)."""
        self.columns, self.rows = grid["columns"], grid["rows"]
        self.geotransform = t = grid["geotransform"]
        self.crs_wkt = grid["crs_wkt"]
        from osgeo import osr
        crs = osr.SpatialReference()
        crs.ImportFromWkt(self.crs_wkt)
        crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        self.geographic = bool(crs.IsGeographic())
        self.flat = None
        self.sorted = True
        lonlat = osr.SpatialReference()
        lonlat.ImportFromEPSG(4326)
        lonlat.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        to_lonlat = osr.CoordinateTransformation(crs, lonlat)
        corners = ((t[0] + t[1] / 2, t[3] + t[5] / 2),
                   (t[0] + (self.columns - 0.5) * t[1], t[3] + (self.rows - 0.5) * t[5]))
        for (x, y), (lon, lat) in zip(corners, (area.first, area.last)):
            expected = to_lonlat.TransformPoint(x, y)
            if abs(expected[0] - lon) > 1e-6 or abs(expected[1] - lat) > 1e-6:
                return False
        return True

    def from_positions(self, lon, lat, source):
        """The regular longitude/latitude grid of the cell centres."""
        dx = axis_step(lon)
        dy = axis_step(lat)
        if dx is None and dy is None:
            raise Refusal(f"{source}: a single cell has no cell size; use --formats csv")
        dx = dx or dy
        dy = dy or dx
        west_centre, north_centre = float(lon.min()), float(lat.max())
        column = (lon - west_centre) / dx
        off = np.abs(column - np.round(column))
        row = (north_centre - lat) / dy
        off = np.maximum(off, np.abs(row - np.round(row)))
        if off.max() > 1e-4:
            line = int(off.argmax())
            raise Refusal(f"{source}: the cell positions do not form a regular longitude/latitude "
                          f"grid (line {line + 1}, at {lon[line]:g} {lat[line]:g}, is not a whole "
                          f"number of {dx:g} x {dy:g} degree cells from the others); use "
                          "--formats csv for a table of lon, lat and values")
        del off
        self.columns = int(round(float(column.max()))) + 1
        self.rows = int(round(float(row.max()))) + 1
        if self.columns * self.rows > MAX_GRID_CELLS:
            raise Refusal(f"{source}: the cell positions would need a grid of {self.columns} x "
                          f"{self.rows} cells; they do not form one grid. Use --formats csv")
        # the step from the whole span: closer to the true cell size than one gap
        dx = (float(lon.max()) - west_centre) / (self.columns - 1) if self.columns > 1 else dx
        dy = (north_centre - float(lat.min())) / (self.rows - 1) if self.rows > 1 else dy
        column = np.round((lon - west_centre) / dx).astype(np.int64)
        row = np.round((north_centre - lat) / dy).astype(np.int64)
        self.flat = row * self.columns + column
        del row, column
        self.sorted = bool((np.diff(self.flat) > 0).all())
        if not self.sorted:
            unique, first = np.unique(self.flat, return_index=True)
            if len(unique) != len(self.flat):
                twice = int(np.setdiff1d(np.arange(len(self.flat)), first)[0])
                raise Refusal(f"{source}: line {twice + 1} repeats the position of an earlier "
                              "line; use --formats csv for a table of lon, lat and values")
        self.geotransform = (west_centre - dx / 2, dx, 0.0, north_centre + dy / 2, 0.0, -dy)
        self.crs_wkt = WGS84_WKT
        self.geographic = True

    def x_centres(self):
        t = self.geotransform
        return t[0] + (np.arange(self.columns) + 0.5) * t[1]

    def y_centres(self):
        t = self.geotransform
        return t[3] + (np.arange(self.rows) + 0.5) * t[5]

    def cell_of(self, lines):
        """Flat cell index of each line number in `lines` (0-based)."""
        return lines if self.flat is None else self.flat[lines]


def axis_step(coordinate):
    """The smallest spacing between distinct values of one coordinate, or None for one value."""
    distinct = np.unique(coordinate)
    if len(distinct) < 2:
        return None
    gaps = np.diff(distinct)
    span = distinct[-1] - distinct[0]
    gaps = gaps[gaps > span * 1e-9]
    return float(gaps.min())


def placed_blocks(grid, line_blocks, width, fill=np.nan, dtype=np.float64):
    """Turns (first line number, values) chunks in line order into (first row, array of shape
    (width, rows, columns)) blocks of the grid, every row once, top to bottom. Lines in grid
    order stream through one block; other orders are gathered whole first."""
    columns, step = grid.columns, grid.block_rows
    if not grid.sorted:
        yield from gathered_blocks(grid, line_blocks, width, fill, dtype)
        return
    top = 0
    block = np.full((width, min(step, grid.rows), columns), fill, dtype=dtype)
    for first, values in line_blocks:
        lines = np.arange(first - 1, first - 1 + len(values))
        cells = grid.cell_of(lines)
        at = 0
        while at < len(values):
            end = (top + block.shape[1]) * columns
            stop = at + int(np.searchsorted(cells[at:], end))
            local = cells[at:stop] - top * columns
            block.reshape(width, -1)[:, local] = values[at:stop].T
            at = stop
            if at < len(values):
                yield top, block
                top += block.shape[1]
                block = np.full((width, min(step, grid.rows - top), columns), fill, dtype=dtype)
    while top < grid.rows:
        yield top, block
        top += block.shape[1]
        if top < grid.rows:
            block = np.full((width, min(step, grid.rows - top), columns), fill, dtype=dtype)


def gathered_blocks(grid, line_blocks, width, fill, dtype):
    """The blocks of lines in no grid order: every value held, then placed block by block."""
    values = np.concatenate([v for _, v in line_blocks] or [np.empty((0, width))])
    flat = grid.flat[:len(values)]
    order = np.argsort(flat, kind="stable")
    ordered = flat[order]
    for top in range(0, grid.rows, grid.block_rows):
        height = min(grid.block_rows, grid.rows - top)
        lo, hi = np.searchsorted(ordered, [top * grid.columns, (top + height) * grid.columns])
        block = np.full((width, height, grid.columns), fill, dtype=dtype)
        block.reshape(width, -1)[:, ordered[lo:hi] - top * grid.columns] = values[order[lo:hi]].T
        yield top, block


def band_names(output):
    return list(MONTHS) if output.quantity["monthly"] else [output.quantity["long_name"]]


def open_geotiff(path, grid, bands, data_type, metadata, compress, tiled, threads=True):
    """A GeoTIFF on the grid, ready for blocks of rows. A scratch file only the maps read
    goes uncompressed (DEFLATE is most of its writing); a COG is first written tiled.
    `threads` (DEFLATE on four threads) is for child processes only: a forked child
    cannot use a GDAL thread pool its parent started."""
    from osgeo import gdal
    options = ["INTERLEAVE=BAND", "BIGTIFF=IF_SAFER"]
    if compress:
        options += ["COMPRESS=DEFLATE", "PREDICTOR=2" if data_type == gdal.GDT_Byte else "PREDICTOR=3"]
        if threads:
            options.append("NUM_THREADS=4")
    if tiled:
        options += ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512"]
    elif compress:
        options.append(f"BLOCKYSIZE={grid.strip_rows}")
    dataset = gdal.GetDriverByName("GTiff").Create(path, grid.columns, grid.rows, bands,
                                                   data_type, options)
    dataset.SetGeoTransform(grid.geotransform)
    dataset.SetProjection(grid.crs_wkt)
    dataset.SetMetadata(metadata)
    return dataset


def make_cog(plain, target):
    """Copies a closed GeoTIFF into a Cloud-Optimised one by GDAL's COG driver."""
    from osgeo import gdal
    gdal.Translate(target, plain, format="COG",
                   creationOptions=["COMPRESS=DEFLATE", "PREDICTOR=YES", "BIGTIFF=IF_SAFER"])
    os.remove(plain)


def write_classes(staged, final, area, grid, cog, keep):
    """cell_classes.tif (a scratch file for the maps unless `keep`); returns the path it is
    staged at. Written here, in the parent, so without GDAL's threads."""
    from osgeo import gdal
    target = staged.path_for(final) if keep else scratch_path(staged, final)
    plain = scratch_path(staged, final) if cog and keep else target
    dataset = open_geotiff(plain, grid, 1, gdal.GDT_Byte, {
        "classes": "0 = no cell or no climate data, 1 = climate data but a covariate or the "
                   "population missing, 2 = complete data"}, keep, cog and keep, threads=False)
    band = dataset.GetRasterBand(1)
    band.SetDescription("cell class")
    chunk = 1 << 20
    line_blocks = ((k + 1, area.classes[k:k + chunk, None]) for k in range(0, area.cells, chunk))
    for top, block in placed_blocks(grid, line_blocks, 1, fill=NO_CELL, dtype=np.uint8):
        band.WriteArray(block[0], 0, top)
    band = None
    dataset.FlushCache()
    dataset = None
    if plain != target:
        make_cog(plain, target)
    return target


class NetcdfFile:
    """The CF NetCDF file of every output: axes, bounds and grid mapping, then one variable
    per output written in blocks of rows."""

    def __init__(self, path, outputs, grid, context):
        netCDF4 = import_or_exit("netCDF4")
        self.grid = grid
        nc = self.nc = netCDF4.Dataset(path, "w", format="NETCDF4")
        nc.Conventions = "CF-1.8"
        nc.title = (f"Transmission risk outputs: {SPECIES_NAMES[context['species']]}, "
                    f"area {context['area']}")
        nc.source = "brinmoor and calverin outputs: " + ", ".join(
            os.path.basename(o.path) for o in outputs)
        nc.history = context["history"]
        self.dims = add_dimensions(nc, grid, any(o.quantity["monthly"] for o in outputs))
        if any(o.quantity["monthly"] for o in outputs):
            # The monthly values are those of each month's first day in the programs' year
            # of 365 days: a time axis, which GDAL and CF readers recognise as such.
            month = nc.createVariable("month", "f8", ("month",))
            month.standard_name, month.axis = "time", "T"
            month.long_name = "first day of the month"
            month.units = "days since 2001-01-01 00:00:00"
            month.calendar = "noleap"
            month[:] = MONTH_STARTS
        t = grid.geotransform
        if grid.geographic:
            names = (("lat", "latitude", "degrees_north", "Y"), ("lon", "longitude", "degrees_east", "X"))
        else:
            names = (("y", "projection_y_coordinate", "m", "Y"), ("x", "projection_x_coordinate", "m", "X"))
        for (name, standard, units, axis), centres, step in zip(
                names, (grid.y_centres(), grid.x_centres()), (t[5], t[1])):
            variable = nc.createVariable(name, "f8", (name,))
            variable.standard_name, variable.long_name = standard, standard.replace("_", " ")
            variable.units, variable.axis = units, axis
            variable.bounds = f"{name}_bnds"
            variable[:] = centres
            bounds = nc.createVariable(f"{name}_bnds", "f8", (name, "bnds"))
            bounds[:] = np.column_stack([centres - step / 2, centres + step / 2])
        crs = nc.createVariable("crs", "i4")
        if grid.geographic:
            crs.grid_mapping_name = "latitude_longitude"
            crs.longitude_of_prime_meridian = 0.0
            crs.semi_major_axis = 6378137.0
            crs.inverse_flattening = 298.257223563
        else:
            add_projection(crs, grid.crs_wkt)
        crs.crs_wkt = grid.crs_wkt
        crs.spatial_ref = grid.crs_wkt
        crs.GeoTransform = " ".join(repr(v) for v in t)
        crs.assignValue(0)

    def variable(self, output):
        return define_variable(self.nc, output, self.grid, self.dims)

    def close(self):
        self.nc.close()


def add_dimensions(nc, grid, monthly):
    """The dimensions of the grid (and of the months) in a NetCDF file; returns the
    names of the grid's (y, x)."""
    y, x = ("lat", "lon") if grid.geographic else ("y", "x")
    nc.createDimension(y, grid.rows)
    nc.createDimension(x, grid.columns)
    nc.createDimension("bnds", 2)
    if monthly:
        nc.createDimension("month", 12)
    return y, x


def define_variable(nc, output, grid, dims):
    """An output's variable, chunked a block of rows (a month) a chunk. The exporter's
    file and the part a child process writes for it are made by this one function, so
    that their chunks are alike and can be copied as they are."""
    monthly = output.quantity["monthly"]
    rows = min(grid.block_rows, grid.rows)
    chunks = ((1,) if monthly else ()) + (rows, grid.columns)
    variable = nc.createVariable(output.name, "f8", (("month",) if monthly else ()) + dims,
                                 zlib=True, complevel=4, fill_value=np.nan, chunksizes=chunks)
    variable.long_name = output.quantity["long_name"] + (
        f", {DISEASE_NAMES[output.disease]}" if output.disease else "")
    variable.units = output.quantity["cf_units"]
    if output.quantity["cf_units"] != output.quantity["units"]:
        variable.comment = f"in {output.quantity['units']}"
    variable.grid_mapping = "crs"
    return variable


def netcdf_part(path, output, grid):
    """A NetCDF file of one output's variable alone, written by a child process; its chunks
    are copied into the exporter's file (copy_chunks)."""
    netCDF4 = import_or_exit("netCDF4")
    nc = netCDF4.Dataset(path, "w", format="NETCDF4")
    return nc, define_variable(nc, output, grid,
                               add_dimensions(nc, grid, output.quantity["monthly"]))


def copy_chunks(path, parts):
    """Copies the compressed chunks of each (variable, part file) into the NetCDF file at
    `path`, whose variables were defined alike: the compression was done in parallel by
    the children, the copy is plain I/O."""
    h5py = import_or_exit("h5py")
    with h5py.File(path, "r+") as target:
        for name, part in parts:
            with h5py.File(part, "r") as source:
                into, out_of = target[name].id, source[name].id
                for index in range(out_of.get_num_chunks()):
                    offset = out_of.get_chunk_info(index).chunk_offset
                    mask, data = out_of.read_direct_chunk(offset)
                    into.write_direct_chunk(offset, data, filter_mask=mask)


def add_projection(crs_variable, wkt):
    """CF grid-mapping attributes of a projected CRS, as GDAL's netCDF driver writes them
    (readers that ignore crs_wkt still find the projection)."""
    import tempfile
    from osgeo import gdal
    memory = gdal.GetDriverByName("MEM").Create("", 1, 1, 1, gdal.GDT_Byte)
    memory.SetProjection(wkt)
    memory.SetGeoTransform((0, 1, 0, 0, 0, -1))
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "crs.nc")
        gdal.GetDriverByName("netCDF").CreateCopy(path, memory)
        metadata = gdal.Open(path).GetMetadata()
    mapping = [key.split("#")[0] for key in metadata if key.endswith("#grid_mapping_name")]
    for key, value in metadata.items():
        name, _, attribute = key.partition("#")
        if mapping and name == mapping[0] and attribute not in ("spatial_ref", "crs_wkt", "GeoTransform"):
            setattr(crs_variable, attribute, number_or_text(value))


def number_or_text(value):
    text = value.strip("{}")
    try:
        numbers = [float(part) for part in text.split(",")]
    except ValueError:
        return value
    return numbers[0] if len(numbers) == 1 else numbers


def candidate_files(exp_dir, diseases):
    """(quantity, disease, path) of every output file of a run that may be in `exp_dir`."""
    return [(quantity, disease, os.path.join(exp_dir, quantity["file"].format(d=disease)))
            for quantity in QUANTITIES
            for disease in (diseases if "{d}" in quantity["file"] else (None,))]


def present_files(candidates):
    return [path for _, _, path in candidates
            if os.path.isfile(path) and os.path.getsize(path) > 0]


def read_locks(paths):
    """A shared lock on each output file, held while the export reads it: a run writing one
    holds its exclusive lock (the export is refused), and a run started meanwhile is
    refused rather than emptying a file being read. Without locks on the file system
    (ENOLCK, EOPNOTSUPP) the export goes on without."""
    import errno
    import fcntl
    held = []
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as failure:
            raise Refusal(f"cannot read {path}: {failure.strerror}") from None
        held.append(fd)
        try:
            fcntl.flock(fd, fcntl.LOCK_SH | fcntl.LOCK_NB)
        except BlockingIOError:
            raise Refusal(f"{path} is being written by another run; export it when the run "
                          "has ended") from None
        except OSError as failure:
            if failure.errno not in (errno.ENOLCK, errno.EOPNOTSUPP):
                raise Refusal(f"cannot lock {path}: {failure.strerror}") from None
    return held


def find_outputs(exp_dir, candidates, cells, allow_partial, pieces):
    outputs = []
    for quantity, disease, path in candidates:
        if not os.path.isfile(path):
            continue
        if os.path.getsize(path) == 0:
            print(f"note: {path} is empty; skipped", file=sys.stderr)
            continue
        outputs.append(Output(quantity, disease, path, cells, allow_partial, pieces[path]))
    if not outputs:
        raise Refusal(f"{exp_dir}: holds no output file of a run "
                      f"({', '.join(q['file'].format(d='<disease>') for q in QUANTITIES)})")
    return outputs


# Workers writing the files at once. A map or a compressed GeoTIFF holds 100-200 MB at
# 10^7 cells, the other parts 40-80 MB: eight keep the export within 1 GB (and no slower:
# the maps of the monthly outputs are its longest path). The reading before them takes
# every core.
EXPORT_WORKERS = 8

# The parts of an output's export, each a pass over its values: the GeoTIFF kept, the map
# (drawn from an uncompressed scratch GeoTIFF of its own, which GDAL reads decimated
# without inflating every strip), the NetCDF variable, the CSV.
PARTS = ("tif", "map", "nc", "csv")


def plan_files(output, want, staged, finals, out_dir, context):
    """The paths, staged beside their targets, that an output's export writes; `finals`
    gets its kept files in the order they are listed."""
    stem = os.path.join(out_dir, output.base)
    plan = dict(tif=None, plain=None, map_tif=None, csv=None, png=None, nc=None)
    if "tif" in want:
        plan["tif"] = staged.path_for(stem + ".tif")
        plan["plain"] = scratch_path(staged, stem + ".tif") if context["cog"] else plan["tif"]
        finals.append(stem + ".tif")
    if "csv" in want:
        finals.append(stem + ".csv")
        plan["csv"] = staged.path_for(finals[-1])
    if "png" in want:
        finals.append(stem + ".png")
        plan["png"] = staged.path_for(finals[-1])
        plan["map_tif"] = scratch_path(staged, stem + ".tif")
    if "nc" in want:
        plan["nc"] = scratch_path(staged, stem + ".nc")
    return plan


def parts_of(plan):
    return [part for part, wanted in zip(PARTS, (plan["tif"], plan["png"], plan["nc"], plan["csv"]))
            if wanted]


def export_part(output, grid, plan, part, context):
    """One part of an output's export (see PARTS), a pass over its parsed values (the CSV:
    over its text) a block of rows at a time. Runs in a child process."""
    if part == "csv":
        write_csv(output, context["row_starts"], plan["csv"])
        return
    cog = part == "tif" and plan["plain"] != plan["tif"]  # written tiled, then copied
    if part == "nc":
        nc, variable = netcdf_part(plan["nc"], output, grid)
        if output.quantity["monthly"]:
            def sink(top, block):
                variable[:, top:top + block.shape[1]] = block
        else:
            def sink(top, block):
                variable[top:top + block.shape[1]] = block[0]
        close = nc.close
    else:
        sink, close = geotiff_sink(output, grid, plan["plain"] if part == "tif" else plan["map_tif"],
                                   context, compress=part == "tif", tiled=cog)
    for top, block in placed_blocks(grid, output.blocks(), output.width):
        sink(top, block)
    close()
    if cog:
        make_cog(plan["plain"], plan["tif"])
    if part == "map":
        draw_map(plan["png"], plan["map_tif"], output, context)


def geotiff_sink(output, grid, path, context, compress, tiled):
    """An output's GeoTIFF at `path`: a function taking blocks of rows, and one closing it."""
    from osgeo import gdal
    data_type = gdal.GDT_Float32 if context["float32"] else gdal.GDT_Float64
    metadata = {"quantity": output.quantity["long_name"], "units": output.quantity["units"],
                "species": context["species"], "disease": output.disease or "any",
                "area": context["area"], "source": os.path.basename(output.path)}
    holder = [open_geotiff(path, grid, output.width, data_type, metadata, compress, tiled)]
    for index, name in enumerate(band_names(output)):
        band = holder[0].GetRasterBand(index + 1)
        band.SetNoDataValue(float("nan"))
        band.SetDescription(name)
        band.SetUnitType(output.quantity["units"])
    band = None

    def sink(top, block):
        if block.shape[0] > 1:
            holder[0].WriteArray(block, 0, top)
        else:
            holder[0].GetRasterBand(1).WriteArray(block[0], 0, top)

    def close():
        holder[0].FlushCache()
        holder[0] = None
    return sink, close


def export_tasks(outputs, grid, plans, context):
    """The tasks of the export, a part of an output each, in output order; and the order to
    start them in: the largest files first, a file's map before its other parts."""
    tasks, sizes = [], []
    for output, plan in zip(outputs, plans):
        for part in parts_of(plan):
            tasks.append(partial(export_part, output, grid, plan, part, context))
            sizes.append(os.path.getsize(output.path) * (2 if part == "map" else 1))
    order = sorted(range(len(tasks)), key=lambda k: -sizes[k])
    return tasks, order


def parse_tasks(outputs):
    """A task per piece of each output file, parsing it into the output's values file; the
    largest pieces first."""
    tasks, sizes = [], []
    for output in outputs:
        for start, end, first, _ in output.pieces:
            tasks.append(partial(parse_piece, output, start, end, first))
            sizes.append(end - start)
    return tasks, sorted(range(len(tasks)), key=lambda k: -sizes[k])


def scratch_path(staged, final):
    """A temporary file beside `final` that is removed however the export ends."""
    path = staged.path_for(final)
    staged.scratch.append(path)
    return path


# Lines joined into CSV rows at once: bounds the covariate text held beside an output chunk
# of short lines (a one-value file has a million lines in a chunk).
CSV_LINES = int(os.environ.get("GIS_CSV_LINES", 1 << 16))


def write_csv(output, starts, path):
    """An output's CSV: per line, the cell's lon and lat as the covariate file gives them
    (`starts`, the pieces write_row_starts made), then the values as the run wrote them
    (the parse has checked them)."""
    header = ["lon", "lat"] + ([m[:3].lower() for m in MONTHS] if output.quantity["monthly"]
                               else [output.name])
    positions = tc.LineTaker(starts)
    try:
        with open(path, "wb") as csv:
            csv.write((",".join(header) + "\n").encode())
            for _, text, lines in tc.chunks(output.path, output.lines):
                ends = np.flatnonzero(np.frombuffer(text, dtype=np.uint8) == 10)
                for lo in range(0, lines, CSV_LINES):
                    hi = min(lo + CSV_LINES, lines)
                    start = int(ends[lo - 1]) + 1 if lo else 0
                    rows = tc.prefixed_lines(positions.take(hi - lo),
                                             text[start:int(ends[hi - 1]) + 1])
                    if rows is None:
                        raise Refusal(f"{output.path}: more lines than the area's covariate file")
                    csv.write(rows)
    finally:
        positions.close()


def row_starts_tasks(staged, out_dir, area):
    """Tasks that write the start of every cell's CSV row, "lon,lat," as the covariate file
    gives them, a line per cell, into scratch files, one per piece of the file: cut from the
    covariate text once, not again for each output file. Returns the tasks and the paths."""
    paths = [scratch_path(staged, os.path.join(out_dir, f"row_starts_{k}.csv"))
             for k in range(len(area.ranges))]
    tasks = [partial(write_starts_piece, path, area.covariates, start, end)
             for path, (start, end, _, _) in zip(paths, area.ranges)]
    return tasks, paths


def write_starts_piece(path, covariates, start, end):
    with open(path, "wb") as starts:
        for _, block, _ in tc.chunks(covariates, start=start, end=end):
            starts.write(tc.leading_fields(block, 2))


def draw_map(png, tif, output, context):
    """The PNG map of an output from its GeoTIFF, which maps.draw reads at the figure's
    resolution."""
    import maps
    maps.draw(png, tif, context.get("classes_path"), output.quantity,
              dict(species=context["species"], area=context["area"], disease=output.disease),
              dict(outlines=context["outlines"]))


def parse_arguments():
    parser = OneLineParser(
        description="Write the outputs of a run below ROOT/exp/SPECIES/AREA/ as GeoTIFF, NetCDF, "
                    "CSV and PNG maps, on the grid the area was made on (or that of the cell "
                    "positions in the area's covariate file).")
    parser.add_argument("--root", default=".", help="project directory holding input_files/ and "
                        "exp/ (default: the current directory)")
    parser.add_argument("--area", required=True)
    parser.add_argument("--species", required=True, choices=SPECIES)
    parser.add_argument("--disease", action="append", choices=DISEASES,
                        help="export only this disease's files (may be repeated; default: all found)")
    parser.add_argument("--formats", default=",".join(FORMATS),
                        help=f"comma-separated subset of {','.join(FORMATS)} (default: all)")
    parser.add_argument("--out", help="directory for the files (default: ROOT/exp/SPECIES/AREA/gis)")
    parser.add_argument("--partial", action="store_true",
                        help="export the complete lines of a run that stopped early (the other "
                        "cells are nodata) instead of refusing its outputs")
    parser.add_argument("--float32", action="store_true",
                        help="GeoTIFF values as 32-bit floats (default 64-bit: every value as the "
                        "text gives it)")
    parser.add_argument("--cog", action="store_true",
                        help="GeoTIFFs as Cloud-Optimised GeoTIFF (GDAL's COG driver)")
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
    area_dir = os.path.join(args.root, "input_files", args.area)
    covariates = os.path.join(area_dir, f"lm_clim_covariates_{args.area}.csv")
    grid_file = read_grid_file(os.path.join(area_dir, GRID_FILE.format(area=args.area)))
    candidates = candidate_files(exp_dir, args.disease or DISEASES)
    present = present_files(candidates)
    held = read_locks(present)  # noqa: F841  (held until the export ends)
    area = Area(covariates, os.path.join(area_dir, f"wc_temp_{args.area}.csv"),
                grid_file is None and formats != ["csv"], present)
    outputs = find_outputs(exp_dir, candidates, area.cells, args.partial, area.output_pieces)
    grid = None
    if formats != ["csv"]:
        import_or_exit("osgeo")
        from osgeo import gdal
        gdal.UseExceptions()
        gdal.SetCacheMax(16 << 20)  # per worker process: blocks are written whole anyway
        grid = Grid(area, covariates, grid_file)
    if "png" in formats:
        import_or_exit("matplotlib")
        import maps  # noqa: F401  (imported once here, not in every child)
    if "nc" in formats:
        import_or_exit("netCDF4")
        import_or_exit("h5py")
    context = dict(species=args.species, area=args.area, float32=args.float32, cog=args.cog,
                   history=f"{time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}: "
                           + " ".join(["export_outputs.py"] + sys.argv[1:]))
    out_dir = args.out or os.path.join(exp_dir, "gis")
    written = write_all(out_dir, formats, outputs, area, grid, context)
    for path in written:
        print(path)


def write_all(out_dir, formats, outputs, area, grid, context):
    """Writes every requested file under a temporary name, then renames them all."""
    created = not os.path.isdir(out_dir)
    staged = StagedFiles()
    finals = []
    try:
        os.makedirs(out_dir, exist_ok=True)
        if "tif" in formats or "png" in formats:
            final = os.path.join(out_dir, "cell_classes.tif")
            keep = "tif" in formats
            context["classes_path"] = write_classes(staged, final, area, grid, context["cog"], keep)
            if keep:
                finals.append(final)
        if "png" in formats:
            import maps
            # read (and, when missing, said) once here, for the maps the workers draw
            context["outlines"] = maps.grid_outlines(context["classes_path"])
        plans = [plan_files(output, formats, staged, finals, out_dir, context)
                 for output in outputs]
        if "nc" in formats:
            nc_final = os.path.join(out_dir, f"{context['species']}_{context['area']}.nc")
            nc_path = staged.path_for(nc_final)
        # the values of every output parsed once, in pieces, into scratch files (checked
        # only, for the CSV alone: it copies the text)
        for output in outputs if formats != ["csv"] else ():
            output.values = scratch_path(staged, os.path.join(out_dir, output.base + ".values"))
            with open(output.values, "wb") as values:
                values.truncate(output.lines * output.width * 8)
        tasks, order = parse_tasks(outputs)
        if "csv" in formats:
            starts, context["row_starts"] = row_starts_tasks(staged, out_dir, area)
            order = list(range(len(tasks), len(tasks) + len(starts))) + order
            tasks += starts
        workers.run_all(tasks, order=order)
        tasks, order = export_tasks(outputs, grid, plans, context)
        workers.run_all(tasks, workers.worker_count(len(tasks), EXPORT_WORKERS), order)
        if "nc" in formats:
            write_netcdf(nc_path, outputs, plans, grid, context)
            finals.append(nc_final)
        staged.commit()
        for output in outputs:
            if output.note:
                print(output.note, file=sys.stderr)
        if ("tif" in formats or "png" in formats) and not os.path.isfile(area.temperatures):
            print(f"note: {area.temperatures} is absent; cell_classes.tif tells the cells "
                  "with climate data only by their covariates", file=sys.stderr)
    except (OSError, RuntimeError) as failure:
        discard(staged, created, out_dir)
        raise Refusal(f"cannot write into {out_dir}: {failure}") from None
    except MemoryError:
        discard(staged, created, out_dir)
        raise Refusal("out of memory while exporting; free memory or export fewer formats at "
                      "once") from None
    except BaseException:
        discard(staged, created, out_dir)
        raise
    return finals


def write_netcdf(path, outputs, plans, grid, context):
    """The CF NetCDF file of every output: its axes and variables defined here, their
    compressed chunks copied from the parts the children wrote."""
    netcdf = NetcdfFile(path, outputs, grid, context)
    try:
        for output in outputs:
            netcdf.variable(output)
    finally:
        netcdf.close()
    copy_chunks(path, [(output.name, plan["nc"]) for output, plan in zip(outputs, plans)])


def discard(staged, created, out_dir):
    staged.discard()
    if created and os.path.isdir(out_dir) and not os.listdir(out_dir):
        os.rmdir(out_dir)


if __name__ == "__main__":
    run_tool(main)
    # Every file is closed by now; the interpreter's teardown of GDAL, matplotlib and
    # pandas would take a third of a second more.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)
