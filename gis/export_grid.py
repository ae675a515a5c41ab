"""The raster grid an export writes on: the grid the area was made on, or the regular
longitude/latitude grid of its cell positions; and the run's lines placed on it, a block of
rows at a time."""

import os

import numpy as np

from gis_common import WGS84_WKT, Refusal, lonlat_reference

# The largest grid the tool builds: beyond it the positions are almost surely not one grid.
MAX_GRID_CELLS = 50_000_000


# Rows of the output grid held at once: about this many bytes of values per file, in each
# worker process (GIS_BLOCK_BYTES overrides it, for the tests of blocks against one block).
BLOCK_BYTES = int(os.environ.get("GIS_BLOCK_BYTES", 8 << 20))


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
        to_lonlat = osr.CoordinateTransformation(crs, lonlat_reference())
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
