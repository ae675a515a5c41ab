#!/usr/bin/python3
"""Builds an area's two tab-separated input files from GIS rasters: twelve monthly mean
temperatures, the regression's covariates and a population grid, resampled by GDAL onto
one grid and written one cell per line, row by row from the north-west corner."""

import argparse
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import GRID_FILE, SPECIES, write_grid_file  # noqa: E402
from gis_common import (OneLineParser, Refusal, bound_gdal_cache, check_geotransform,  # noqa: E402
                        compiled_helper, import_or_exit, lonlat_reference, run_tool,
                        traditional_order)
from staging import staged_files  # noqa: E402

np = import_or_exit("numpy")
import_or_exit("osgeo")
from osgeo import gdal, osr  # noqa: E402

gdal.UseExceptions()
osr.UseExceptions()
# Twice the maps' cache: the population is read in pieces of rows that cut through a row of
# its blocks, which is then read again from the cache.
bound_gdal_cache(least=128 << 20)

# Monthly means in degrees Celsius lie well inside this range on Earth; values outside it
# come from rasters in Kelvin or in tenths of a degree.
CELSIUS_RANGE = (-90.0, 60.0)
COVARIATES = 6
OPTIONAL_COVARIATES = (2, 5)  # read by neither program: written nan when not given

USAGE_EXAMPLE = """example (monthly means named as climate archives ship them):
  /usr/bin/python3 gis/rasters_to_area.py --area italy --root project \\
      --tavg tavg_01.tif tavg_02.tif ... tavg_12.tif \\
      --cov0 covariate_0.tif --cov1 covariate_1.tif --cov3 covariate_3.tif \\
      --cov4 covariate_4.tif --population population.tif --bbox 6 36 19 47.5
"""


class Source:
    """One band of one raster, opened and described."""

    def __init__(self, path, band):
        if not os.path.exists(path) and not path.startswith(("/vsi", "NETCDF:", "HDF")):
            raise Refusal(f"{path}: no such file")
        gdal.PushErrorHandler("CPLQuietErrorHandler")
        try:
            self.dataset = gdal.Open(path)
        except RuntimeError:
            raise Refusal(f"{path}: not a raster that GDAL can read") from None
        finally:
            gdal.PopErrorHandler()
        if self.dataset is not None and self.dataset.RasterCount == 0:
            variables = self.dataset.GetSubDatasets()
            if variables:
                raise Refusal(f"{path}: holds {len(variables)} variables; name one, e.g. "
                              f"{variables[0][0]}")
        if self.dataset is None or self.dataset.RasterCount == 0:
            raise Refusal(f"{path}: not a raster that GDAL can read (no bands)")
        if band < 1 or band > self.dataset.RasterCount:
            raise Refusal(f"{path}: has no band {band} (it has {self.dataset.RasterCount})")
        self.path = path
        self.band_number = band
        self.band = self.dataset.GetRasterBand(band)
        self.nodata = self.band.GetNoDataValue()
        self.scale = self.band.GetScale() or 1.0
        self.offset = self.band.GetOffset() or 0.0
        self.crs = self.dataset.GetSpatialRef()
        self.transform = self.dataset.GetGeoTransform(can_return_null=True)
        self.assumed_crs = False
        if self.transform is None:
            raise Refusal(f"{path}: has no georeferencing (cell positions); assign it first, "
                          "e.g. gdal_translate -a_srs EPSG:4326 -a_ullr W N E S in.tif out.tif")
        check_geotransform(path, self.transform, "assign it again, e.g. gdal_translate "
                           "-a_ullr W N E S in.tif out.tif")
        if self.crs is None:
            self.crs = self.assume_lonlat()
        self.units = (self.band.GetUnitType() or "").strip()
        self.wrapped = False
        self.force_warp = False
        if self.crs.IsGeographic():
            self.wrap_longitudes()

    def wrap_longitudes(self):
        """Longitudes 0..360 (the layout of most climate-model output) read as -180..180:
        a global grid is cut at 180 E and its east half put west of 0; a grid wholly east
        of 180 E is shifted by 360 degrees. A grid that only partly crosses 180 E is left
        to GDAL's warper, which wraps it."""
        t = self.transform
        columns, rows = self.dataset.RasterXSize, self.dataset.RasterYSize
        west, east = t[0], t[0] + columns * t[1]
        if east <= 180 + abs(t[1]) * 1e-6 or t[1] <= 0:
            return
        name = f"/vsimem/wrap_{os.getpid()}_{id(self)}"
        north, south = t[3], t[3] + rows * t[5]
        if west >= 180 - abs(t[1]) * 1e-6:
            self.parts = [gdal.Translate(f"{name}.vrt", self.dataset, format="VRT",
                                         outputBounds=[west - 360, north, east - 360, south])]
        elif abs((east - west) - 360) <= abs(t[1]) * 1e-6:
            split = int(round((180 - west) / t[1]))
            self.parts = [
                gdal.Translate(f"{name}_w.vrt", self.dataset, format="VRT",
                               srcWin=[0, 0, split, rows]),
                gdal.Translate(f"{name}_e.vrt", self.dataset, format="VRT",
                               srcWin=[split, 0, columns - split, rows],
                               outputBounds=[west + split * t[1] - 360, north, east - 360, south])]
            self.parts.append(gdal.BuildVRT(f"{name}.vrt", [self.parts[1], self.parts[0]]))
        else:
            self.force_warp = True
            return
        self.dataset = self.parts[-1]
        self.band = self.dataset.GetRasterBand(self.band_number)
        self.transform = self.dataset.GetGeoTransform()
        self.wrapped = True

    def assume_lonlat(self):
        """Many NetCDF climate files give longitude/latitude axes but no CRS: take WGS 84 when
        the extent fits in degrees, else refuse."""
        t = self.transform
        xs = (t[0], t[0] + self.dataset.RasterXSize * t[1])
        ys = (t[3], t[3] + self.dataset.RasterYSize * t[5])
        if not (min(xs) >= -360 and max(xs) <= 360 and min(ys) >= -90.001 and max(ys) <= 90.001):
            raise Refusal(f"{self.path}: has no coordinate reference system; assign it first, "
                          "e.g. gdal_translate -a_srs EPSG:32632 in.tif out.tif")
        self.assumed_crs = True
        return lonlat_reference()

    def label(self):
        return self.path if self.dataset.RasterCount == 1 else f"{self.path} band {self.band_number}"


class Grid:
    """The output grid: a north-up window of a raster's cells in that raster's CRS."""

    def __init__(self, source):
        t = source.transform
        if t[2] != 0 or t[4] != 0 or t[1] <= 0 or t[5] >= 0:
            raise Refusal(f"{source.path}: its grid is rotated or not north-up; warp it first "
                          "(gdalwarp in.tif out.tif)")
        self.crs = source.crs
        self.transform = t
        self.width = source.dataset.RasterXSize
        self.height = source.dataset.RasterYSize
        self.column0, self.row0 = 0, 0

    def clip(self, bbox):
        west, south, east, north = bbox
        t = self.transform
        columns = [j for j in range(self.width) if west <= t[0] + (j + 0.5) * t[1] <= east]
        rows = [i for i in range(self.height) if south <= t[3] + (i + 0.5) * t[5] <= north]
        if not columns or not rows:
            left, top = t[0], t[3]
            right, bottom = t[0] + self.width * t[1], t[3] + self.height * t[5]
            raise Refusal(f"bounding box {west:g} {south:g} {east:g} {north:g} holds no cell centre "
                          f"of the grid, which spans {left:g} {bottom:g} {right:g} {top:g} "
                          "(west south east north)")
        self.column0, self.row0 = columns[0], rows[0]
        self.width, self.height = len(columns), len(rows)
        self.transform = (t[0] + self.column0 * t[1], t[1], 0.0,
                          t[3] + self.row0 * t[5], 0.0, t[5])

    def rows_window(self, top, height):
        """The grid's rows top .. top + height - 1 as a grid of their own."""
        window = Grid.__new__(Grid)
        t = self.transform
        window.crs, window.width, window.height = self.crs, self.width, height
        window.column0, window.row0 = self.column0, self.row0 + top
        window.transform = (t[0], t[1], 0.0, t[3] + top * t[5], 0.0, t[5])
        return window

    def bounds(self):
        t = self.transform
        return (t[0], t[3] + self.height * t[5], t[0] + self.width * t[1], t[3])

    def centres(self):
        """Longitudes and latitudes of the cell centres, each of shape (height, width)."""
        t = self.transform
        x = t[0] + (np.arange(self.width) + 0.5) * t[1]
        y = t[3] + (np.arange(self.height) + 0.5) * t[5]
        xs, ys = np.meshgrid(x, y)
        if self.crs.IsGeographic():
            return xs, ys
        points = osr.CoordinateTransformation(traditional_order(self.crs),
                                              lonlat_reference()).TransformPoints(
            np.column_stack([xs.ravel(), ys.ravel()]).tolist())
        points = np.array(points)
        return points[:, 0].reshape(xs.shape), points[:, 1].reshape(xs.shape)


def same_crs(a, b):
    return bool(a.IsSame(b, ["CRITERION=EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS"]))


def aligned(source, grid):
    """True when the source's cells are the grid's cells: read them without resampling."""
    s, t = source.transform, grid.transform
    if s[2] != 0 or s[4] != 0 or not math.isclose(s[1], t[1], rel_tol=1e-9) \
            or not math.isclose(s[5], t[5], rel_tol=1e-9):
        return False
    dx, dy = (t[0] - s[0]) / s[1], (t[3] - s[3]) / s[5]
    return abs(dx - round(dx)) < 1e-6 and abs(dy - round(dy)) < 1e-6


def source_cell_size(source, grid):
    """The source's cell width and height measured in the grid's CRS units."""
    s = source.transform
    if same_crs(source.crs, grid.crs):
        return abs(s[1]), abs(s[5])
    a, b = traditional_order(source.crs), traditional_order(grid.crs)
    columns, rows = source.dataset.RasterXSize, source.dataset.RasterYSize
    corners = [(s[0] + c * s[1], s[3] + r * s[5]) for c in (0, columns) for r in (0, rows)]
    points = np.array(osr.CoordinateTransformation(a, b).TransformPoints(corners))
    return (np.ptp(points[:, 0]) / columns, np.ptp(points[:, 1]) / rows)


def resampling(source, grid, count):
    """GDAL's resampling for a source: a count is summed (its total is kept); other
    values are averaged where source cells are finer than the grid's, else bilinear."""
    if count:
        return "sum"
    width, height = source_cell_size(source, grid)
    finer = width < abs(grid.transform[1]) * (1 - 1e-9) and height < abs(grid.transform[5]) * (1 - 1e-9)
    return "average" if finer else "bilinear"


def nodata_pixels(native, nodata):
    """Where a band's pixels hold its nodata value, compared before any cast: a nodata the
    band's type cannot hold (-1 or 300 on a Byte band, 3.5 on an integer band) marks no pixel,
    as in GDAL's warper; a Float32 band's nodata is compared as the Float32 GDAL stores.
    None when no pixel can match."""
    if np.issubdtype(native.dtype, np.floating):
        if math.isnan(nodata):
            return np.isnan(native)
        with np.errstate(over="ignore"):
            return native == native.dtype.type(nodata)
    if np.issubdtype(native.dtype, np.integer):
        limits = np.iinfo(native.dtype)
        if not (nodata == math.floor(nodata) and limits.min <= nodata <= limits.max):
            return None
        return native == native.dtype.type(int(nodata))
    return native == nodata


def read_window(source, x0, y0, width, height):
    """(height, width) float64 values of the source's pixels from column x0, row y0 (either
    may be negative); pixels outside the source and nodata pixels are NaN."""
    out = np.full((height, width), np.nan)
    xs0, ys0 = max(x0, 0), max(y0, 0)
    xs1 = min(x0 + width, source.dataset.RasterXSize)
    ys1 = min(y0 + height, source.dataset.RasterYSize)
    if xs1 > xs0 and ys1 > ys0:
        native = source.band.ReadAsArray(xs0, ys0, xs1 - xs0, ys1 - ys0)
        part = out[ys0 - y0:ys1 - y0, xs0 - x0:xs1 - x0]
        part[:] = native
        if source.nodata is not None:
            marked = nodata_pixels(native, source.nodata)
            if marked is not None:
                part[marked] = np.nan
    return out


def pixel_offset(source, grid):
    """The source column and row of the grid's north-west corner (the two lie on one lattice)."""
    s, t = source.transform, grid.transform
    return int(round((t[0] - s[0]) / s[1])), int(round((t[3] - s[3]) / s[5]))


def read_aligned(source, grid):
    """The grid's window of an aligned source; cells outside the source are NaN."""
    x0, y0 = pixel_offset(source, grid)
    return read_window(source, x0, y0, grid.width, grid.height)


def nesting(source, grid):
    """(kx, ky) when each grid cell is exactly kx x ky whole source cells (same CRS, steps
    and origins on one lattice), else None."""
    s, t = source.transform, grid.transform
    if s[2] != 0 or s[4] != 0:
        return None
    kx, ky = t[1] / s[1], t[5] / s[5]
    if round(kx) < 1 or round(ky) < 1 or abs(kx - round(kx)) > 1e-6 or abs(ky - round(ky)) > 1e-6:
        return None
    dx, dy = (t[0] - s[0]) / s[1], (t[3] - s[3]) / s[5]
    if abs(dx - round(dx)) > 1e-6 or abs(dy - round(dy)) > 1e-6:
        return None
    return int(round(kx)), int(round(ky))


# Source pixels read at once by the summing reader: bounds its memory whatever the ratio of
# source to grid cells (GIS_SOURCE_CELLS overrides it, for the tests of pieces against one).
SOURCE_CELLS = max(1, int(os.environ.get("GIS_SOURCE_CELLS", 1 << 21)))


def sum_pieces(grid, kx, ky):
    """How read_nested_sum cuts the grid: (rows, columns) of grid cells and the source rows of
    a grid row read at once, so that a piece holds at most SOURCE_CELLS source pixels (or one
    source row of one grid cell, when even that is more)."""
    per_row = kx * ky * grid.width
    if per_row <= SOURCE_CELLS:
        return max(1, SOURCE_CELLS // per_row), grid.width, ky
    if kx * ky <= SOURCE_CELLS:
        return 1, SOURCE_CELLS // (kx * ky), ky
    return 1, 1, max(1, SOURCE_CELLS // kx)


def read_nested_sum(source, grid, kx, ky):
    """The sum of the valid source cells inside each grid cell (NaN where none is valid),
    for a source whose cells nest in the grid's: what GDAL's sum resampling gives, read
    directly (GDAL's is slow and needs memory in proportion to the whole grid), piece by
    piece (sum_pieces). A cell's sum is taken in one order whatever the pieces: each of its
    ky source rows summed by numpy over its kx pixels, then the row sums added north to
    south."""
    x0, y0 = pixel_offset(source, grid)
    rows, columns, strip = sum_pieces(grid, kx, ky)
    out = np.empty((grid.height, grid.width))
    for top in range(0, grid.height, rows):
        height = min(rows, grid.height - top)
        for left in range(0, grid.width, columns):
            width = min(columns, grid.width - left)
            total = np.zeros((height, width))
            valid = np.zeros((height, width), dtype=bool)
            for dy in range(0, ky, strip):
                band = min(strip, ky - dy)
                # fine: (height, band, width, kx) pixels; one grid row when band < ky
                fine = read_window(source, x0 + left * kx, y0 + top * ky + dy, width * kx,
                                   height * ky if band == ky else band)
                fine = fine.reshape(height, band, width, kx)
                finite = np.isfinite(fine)
                valid |= finite.any(axis=(1, 3))
                row_sums = np.where(finite, fine, 0.0).sum(axis=3)
                del fine, finite
                for k in range(band):
                    total += row_sums[:, k, :]
            out[top:top + height, left:left + width] = np.where(valid, total, np.nan)
    return out


def read_warped(source, grid, algorithm):
    """The source resampled by GDAL onto the grid."""
    single = gdal.Translate("", source.dataset, format="VRT", bandList=[source.band_number])
    options = dict(format="MEM", outputBounds=grid.bounds(), width=grid.width, height=grid.height,
                   dstSRS=grid.crs.ExportToWkt(), resampleAlg=algorithm, dstNodata=float("nan"),
                   outputType=gdal.GDT_Float64)
    if source.nodata is not None:
        options["srcNodata"] = source.nodata
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        warped = gdal.Warp("", single, **options)
    except RuntimeError as failure:
        raise Refusal(f"{source.label()}: GDAL could not resample it onto the grid: {failure}") from None
    finally:
        gdal.PopErrorHandler()
    return warped.GetRasterBand(1).ReadAsArray().astype(np.float64)


def read_on_grid(source, grid, reproject, count=False):
    """The source's values on the grid, scale and offset applied, nodata as NaN.
    Returns the values and the resampling used (None when read as they are)."""
    if not same_crs(source.crs, grid.crs) and not reproject:
        raise Refusal(f"{source.label()}: its coordinate reference system ({crs_name(source.crs)}) "
                      f"differs from the grid's ({crs_name(grid.crs)}); add --reproject to let "
                      "GDAL reproject it")
    if count and source.offset != 0:
        raise Refusal(f"{source.label()}: a population raster with an offset ({source.offset:g}) "
                      "cannot be summed")
    same = same_crs(source.crs, grid.crs) and not source.force_warp
    nest = nesting(source, grid) if same and count else None
    if same and aligned(source, grid):
        values, algorithm = read_aligned(source, grid), None
    elif nest:
        values, algorithm = read_nested_sum(source, grid, *nest), "sum"
    else:
        algorithm = resampling(source, grid, count)
        values = read_warped(source, grid, algorithm)
    if source.scale != 1.0 or source.offset != 0.0:
        values = values * source.scale + source.offset
    return values, algorithm


def no_data_refusal(source, grid):
    return Refusal(f"{source.label()}: has no data inside the grid "
                   f"(grid bounds {' '.join(f'{b:g}' for b in grid.bounds())})")


KELVIN_UNITS = ("K", "k", "kelvin", "Kelvin", "degK", "deg_K", "degrees_K", "degree_K")


def in_celsius(source, values):
    """Monthly means in degrees Celsius: a raster whose units say Kelvin is converted."""
    return values - 273.15 if source.units in KELVIN_UNITS else values


def crs_name(crs):
    name = crs.GetName() or "unnamed"
    code = crs.GetAuthorityCode(None)
    return f"{name}, EPSG:{code}" if code else name


def check_celsius(label, low, high):
    """Refuses monthly means that cannot be degrees Celsius, naming the likely unit."""
    if CELSIUS_RANGE[0] <= low and high <= CELSIUS_RANGE[1]:
        return
    if low >= 150:
        guess, fix = "Kelvin", "-a_offset -273.15"
    else:
        guess, fix = "tenths of a degree", "-a_scale 0.1"
    raise Refusal(f"{label}: monthly mean temperatures from {low:g} to {high:g} are not plausible "
                  f"in degrees Celsius (they look like {guess}); give the raster a scale and offset "
                  f"to Celsius, e.g. gdal_translate -of VRT {fix} in.tif in_celsius.vrt")


def netcdf_variable(path, variable):
    """A NetCDF file's variable as GDAL names it, refused in one line when it is absent."""
    if not os.path.exists(path):
        raise Refusal(f"{path}: no such file")
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        dataset = gdal.Open(path)
    except RuntimeError:
        dataset = None
    finally:
        gdal.PopErrorHandler()
    if dataset is None:
        raise Refusal(f"{path}: not a raster that GDAL can read")
    variables = [name.rsplit(":", 1)[-1] for name, _ in dataset.GetSubDatasets()]
    if not variables and dataset.RasterCount:
        variables = [dataset.GetRasterBand(1).GetMetadataItem("NETCDF_VARNAME") or ""]
        if variable in variables:
            return path
    if variable not in variables:
        listed = ", ".join(v for v in variables if v) or "none"
        raise Refusal(f"{path}: has no variable '{variable}' (its variables: {listed})")
    return f'NETCDF:"{path}":{variable}'


def temperature_sources(paths):
    if len(paths) == 2 and not paths[1].isdigit() and not os.path.exists(paths[1]):
        paths = [netcdf_variable(*paths)]
    if len(paths) == 12:
        return [Source(path, 1) for path in paths]
    if len(paths) == 1:
        first = Source(paths[0], 1)
        count = first.dataset.RasterCount
        if count != 12:
            raise Refusal(f"{paths[0]}: has {count} band{'s' if count != 1 else ''}; a single "
                          "temperature raster needs 12 (January to December)")
        bands = calendar_bands(paths[0])
        return [first if band == 1 else Source(paths[0], band) for band in bands]
    raise Refusal(f"--tavg takes 12 rasters (January to December) or one 12-band raster, not {len(paths)}")


def time_axis(dataset):
    """A NetCDF dataset's time dimension as GDAL describes it: (name, units, calendar,
    bounds variable or None), or None when it has no dimension of units 'UNIT since DATE'."""
    metadata = dataset.GetMetadata() or {}
    for name in metadata.get("NETCDF_DIM_EXTRA", "").strip("{}").split(","):
        units = metadata.get(f"{name}#units", "")
        if name and " since " in units:
            return (name, units.strip(), metadata.get(f"{name}#calendar", "standard").strip(),
                    metadata.get(f"{name}#bounds"))
    return None


def time_bounds(dataset, variable):
    """The (steps, 2) values of a time axis's bounds variable, or None when unreadable."""
    files = dataset.GetFileList() or []
    if not files:
        return None
    gdal.PushErrorHandler("CPLQuietErrorHandler")
    try:
        group = gdal.OpenEx(files[0], gdal.OF_MULTIDIM_RASTER).GetRootGroup()
        values = group.OpenMDArray(variable).ReadAsArray()
    except (RuntimeError, AttributeError):
        return None
    finally:
        gdal.PopErrorHandler()
    return values if values.ndim == 2 and values.shape[1] == 2 else None


def stamp_in_interval(value, bounds):
    """A step stamped at an end of its interval (the first of the next month, say) is read
    at the interval's middle; a stamp inside it (CF's usual) is read as it is."""
    for low, high in bounds:
        if min(abs(value - low), abs(value - high)) <= 1e-9 * max(1.0, abs(value)):
            return (low + high) / 2
    return value


def calendar_months(values, units, calendar):
    """(year, month) of each time value. 'months since' and 'years since' with whole values
    count calendar months and years from the reference date (the climatologies' usual
    axis, which CF's fixed-length months would put two steps into one month)."""
    import cftime
    unit, reference = units.split(" since ", 1)
    unit = unit.strip().lower()
    calendar = calendar.lower()
    whole = all(v == math.floor(v) for v in values)
    if unit in ("month", "months", "year", "years") and (whole or calendar != "360_day"):
        if not whole:
            raise ValueError(f"'{units}' with values that are not whole {unit}")
        start = cftime.num2date(0, f"days since {reference}", calendar)
        step = 1 if unit.startswith("month") else 12
        counts = [start.month - 1 + int(v) * step for v in values]
        return [(start.year + count // 12, count % 12 + 1) for count in counts]
    dates = cftime.num2date(values, units, calendar)
    return [(date.year, date.month) for date in dates]


def calendar_bands(path):
    """The band numbers of a 12-band temperature raster, January first: in band order
    unless it is NetCDF with a time axis, whose steps are then put in calendar order and
    refused unless they fall in 12 distinct months (12 annual means, say)."""
    dataset = gdal.Open(path)
    axis = time_axis(dataset)
    if axis is None:
        return list(range(1, 13))
    name, units, calendar, bounds_name = axis
    try:
        values = [float(dataset.GetRasterBand(b).GetMetadataItem(f"NETCDF_DIM_{name}"))
                  for b in range(1, 13)]
    except (TypeError, ValueError):
        return list(range(1, 13))
    bounds = time_bounds(dataset, bounds_name) if bounds_name else None
    if bounds is not None:
        values = [stamp_in_interval(v, bounds) for v in values]
    try:
        import_or_exit("cftime")
        months = calendar_months(values, units, calendar)
    except (ValueError, TypeError, OverflowError) as failure:
        raise Refusal(f"{path}: cannot read its time axis '{name}' (units '{units}', calendar "
                      f"'{calendar}'): {failure}") from None
    distinct = {month for _, month in months}
    if len(distinct) != 12:
        found = ", ".join(f"{year:04d}-{month:02d}" for year, month in months)
        raise Refusal(f"{path}: its 12 time steps are not 12 distinct calendar months "
                      f"(they fall in {found}); give monthly means, one step per month")
    return [band for _, band in sorted((month, b) for b, (_, month) in enumerate(months, 1))]


def source_of(option, value):
    """A covariate or population option: RASTER, RASTER BAND, or NETCDF VARIABLE [BAND]."""
    if len(value) >= 2 and not value[1].isdigit() and len(value) <= 3:
        value = [netcdf_variable(value[0], value[1])] + value[2:]
    if len(value) > 2 or (len(value) == 2 and not value[1].isdigit()):
        raise Refusal(f"{option} takes a raster and optionally a band number (or a NetCDF file, "
                      f"a variable and optionally a band), not {' '.join(value)}")
    return Source(value[0], int(value[1]) if len(value) == 2 else 1)


def shortest(value):
    """The shortest text that reads back as the same double ('nan' for missing)."""
    return repr(value)


def text_lines(columns):
    """One tab-separated line per cell of a window; columns are arrays of equal length."""
    rows = np.column_stack(columns).tolist()
    return "".join("\t".join(map(shortest, row)) + "\n" for row in rows).encode("ascii")


def lines_helper():
    """The compiled writer of the same text (arbo-lines, built with the programs), or None
    for the Python one. ARBO_LINES names it, or 'python' for the Python writer."""
    return compiled_helper("arbo-lines", "ARBO_LINES")


class LineWriter:
    """Writes an area file window by window: through arbo-lines when it is at hand (ten times
    faster), else in Python; the bytes are the same (a test compares them)."""

    def __init__(self, path, columns, helper):
        self.path = path
        self.process = None
        if helper:
            import subprocess
            self.process = subprocess.Popen([helper, str(columns), path], stdin=subprocess.PIPE)
            self.out = self.process.stdin
        else:
            self.out = open(path, "wb")

    def write(self, columns):
        if self.process:
            self.out.write(np.ascontiguousarray(np.column_stack(columns), dtype=np.float64).tobytes())
        else:
            self.out.write(text_lines(columns))

    def close(self):
        self.out.close()
        if self.process and self.process.wait() != 0:
            raise OSError(f"arbo-lines could not write {self.path}")

    def abandon(self):
        try:
            self.out.close()
        except OSError:
            pass
        if self.process:
            self.process.kill()
            self.process.wait()


# Cells of the output grid read and written at once: bounds the memory whatever the area
# (GIS_WINDOW_CELLS overrides it, for the tests of windows against one window).
WINDOW_CELLS = int(os.environ.get("GIS_WINDOW_CELLS", 1 << 18))


class Tally:
    """What the summary says: per raster, the land cells it left missing; the people in
    cells without climate data or at sea; the ranges the temperature check needs."""

    def __init__(self, labels):
        self.missing = {label: 0 for label in labels}
        self.cells = self.incomplete = self.no_climate = self.sea = 0
        self.people = self.people_dropped = self.people_at_sea = 0.0
        self.low = {}
        self.high = {}
        self.finite = set()

    def values(self, label, values):
        finite = values[np.isfinite(values)]
        if finite.size:
            self.finite.add(label)
            self.low[label] = min(self.low.get(label, np.inf), float(finite.min()))
            self.high[label] = max(self.high.get(label, -np.inf), float(finite.max()))


LAND_RULES = {
    "data": "cells with the 12 monthly means and a value in a covariate or the population raster",
    "climate": "cells with the 12 monthly means",
    "population": "cells with the 12 monthly means and a population value",
}


class Land:
    """How land is told from sea among the cells with every monthly mean: a climate model's
    field has values over the sea too, so by default a cell is land only where a covariate
    or the population raster has a value as well; or by a land mask (a raster, 1 on land,
    or polygons of land such as Natural Earth's)."""

    def __init__(self, value):
        self.rule, self.mask, self.layer_path = value, None, None
        if value in LAND_RULES:
            return
        if not os.path.exists(value) and not value.startswith(("/vsi", "NETCDF:")):
            raise Refusal(f"--land takes {', '.join(LAND_RULES)} or a land mask file; "
                          f"{value}: no such file")
        self.rule = "mask"
        gdal.PushErrorHandler("CPLQuietErrorHandler")
        try:
            vector = gdal.OpenEx(value, gdal.OF_VECTOR)
        except RuntimeError:
            vector = None
        finally:
            gdal.PopErrorHandler()
        if vector is not None and vector.GetLayerCount() > 0:
            self.layer_path = value
            self.vector = vector
        else:
            self.mask = Source(value, 1)

    def describe(self):
        if self.rule != "mask":
            return f"{LAND_RULES[self.rule]} (--land {self.rule})"
        kind = "polygons" if self.layer_path else "raster"
        return (f"cells with the 12 monthly means that the land mask marks as land ({kind}: "
                f"{self.layer_path or self.mask.label()})")

    def on_grid(self, window, reproject, methods):
        """True where the mask marks a cell of the window as land (a cell whose centre
        lies in a polygon; a raster's value, read on the grid as a covariate's, at least
        one half)."""
        if self.layer_path is None:
            values, methods[self.mask.label()] = read_on_grid(self.mask, window, reproject)
            return (values >= 0.5).ravel()
        target = gdal.GetDriverByName("MEM").Create("", window.width, window.height, 1,
                                                    gdal.GDT_Byte)
        target.SetGeoTransform(window.transform)
        crs = window.crs.Clone()
        # GDAL reprojects the polygons onto the grid in this axis order only
        crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
        target.SetSpatialRef(crs)
        gdal.PushErrorHandler("CPLQuietErrorHandler")
        try:
            for index in range(self.vector.GetLayerCount()):
                gdal.Rasterize(target, self.vector, layers=[self.vector.GetLayer(index).GetName()],
                               burnValues=[1])
        except RuntimeError as failure:
            raise Refusal(f"{self.layer_path}: GDAL could not draw its land on the grid: "
                          f"{failure}") from None
        finally:
            gdal.PopErrorHandler()
        return target.GetRasterBand(1).ReadAsArray().ravel() > 0


def build_window(window, temperatures, covariates, population, reproject, tally, methods, land):
    """The two files' columns for one window of rows, and the window's tally."""
    months = []
    for source in temperatures:
        values, methods[source.label()] = read_on_grid(source, window, reproject)
        values = in_celsius(source, values).ravel()
        tally.values(source.label(), values)
        months.append(values)
    no_climate = ~np.isfinite(np.column_stack(months)).all(axis=1)
    cells = window.width * window.height
    covariate_values = []
    for k in range(COVARIATES):
        if k in covariates:
            values, methods[covariates[k].label()] = read_on_grid(covariates[k], window, reproject)
            values = values.ravel()
            tally.values(covariates[k].label(), values)
        else:
            values = np.full(cells, np.nan)
        covariate_values.append(values)
    people, methods[population.label()] = read_on_grid(population, window, reproject, count=True)
    people = people.ravel()
    tally.values(population.label(), people)
    # A cell outside the climate data, or at sea by the land rule, is written as a
    # missing-data cell throughout, since the programs look for NaN only in the covariates
    # and the population.
    sea = no_climate.copy()
    if land.rule == "data":
        given = [covariate_values[k] for k in covariates] + [people]
        sea |= np.isnan(np.column_stack(given)).all(axis=1)
    elif land.rule == "population":
        sea |= np.isnan(people)
    elif land.rule == "mask":
        sea |= ~land.on_grid(window, reproject, methods)
    for k in covariates:
        tally.missing[covariates[k].label()] += int((~sea & np.isnan(covariate_values[k])).sum())
    tally.missing[population.label()] += int((~sea & np.isnan(people)).sum())
    some_climate = np.isfinite(np.column_stack(months)).any(axis=1)
    for source, values in zip(temperatures, months):
        tally.missing[source.label()] += int((some_climate & ~np.isfinite(values)).sum())
    tally.people += float(np.nansum(people))
    tally.people_dropped += float(np.nansum(people[no_climate]))
    tally.people_at_sea += float(np.nansum(people[sea & ~no_climate]))
    for column in covariate_values:
        column[sea] = np.nan
    people[sea] = np.nan
    for column in months:
        column[sea] = np.nan
    needed = [covariate_values[k] for k in (0, 1, 3, 4)] + [people]
    tally.cells += cells
    tally.no_climate += int(no_climate.sum())
    tally.sea += int(sea.sum())
    tally.incomplete += int((~np.isfinite(np.column_stack(needed)).all(axis=1)).sum())
    lon, lat = window.centres()
    return [lon.ravel(), lat.ravel()] + covariate_values + [people], months


def write_area(root, area, grid, build):
    """Writes the two area files (and the grid's description) window by window under
    temporary names, renamed only when every window is written and `build`'s checks pass;
    then the output directories of both species."""
    area_dir = os.path.join(root, "input_files", area)
    created = [d for d in (root, os.path.dirname(area_dir), area_dir) if not os.path.isdir(d)]
    files = (os.path.join(area_dir, f"lm_clim_covariates_{area}.csv"),
             os.path.join(area_dir, f"wc_temp_{area}.csv"))
    try:
        with staged_files(created) as staged:
            os.makedirs(area_dir, exist_ok=True)
            helper = lines_helper()
            writers = [LineWriter(staged.path_for(files[0]), 9, helper)]
            writers.append(LineWriter(staged.path_for(files[1]), 12, helper))
            try:
                for covariate_columns, temperature_columns in build():
                    writers[0].write(covariate_columns)
                    writers[1].write(temperature_columns)
                for writer in writers:
                    writer.close()
            except BaseException:
                for writer in writers:
                    writer.abandon()
                raise
            write_grid_file(staged.path_for(os.path.join(area_dir, GRID_FILE.format(area=area))),
                            grid.crs.ExportToWkt(), grid.transform, grid.width, grid.height)
            staged.commit()
    except OSError as failure:
        raise Refusal(f"cannot write the area files in {area_dir}: "
                      f"{failure.strerror or failure}") from None
    except MemoryError:
        raise Refusal("out of memory while building the area; nothing written (a smaller "
                      "--bbox, or fewer processes at once, needs less)") from None
    for species in SPECIES:
        os.makedirs(os.path.join(root, "exp", species, area), exist_ok=True)
    os.makedirs(os.path.join(root, "run"), exist_ok=True)
    return files


def parse_arguments():
    parser = OneLineParser(
        description="Build an area's covariate and temperature files from rasters (any format "
                    "GDAL reads). The grid is that of the temperature rasters, or of --reference.",
        epilog=USAGE_EXAMPLE, formatter_class=RasterBandFormatter)
    parser.add_argument("--area", required=True, help="area name used in the file and directory names")
    parser.add_argument("--root", default=".", help="project directory that gets input_files/, exp/ "
                        "and run/ (default: the current directory)")
    parser.add_argument("--tavg", nargs="+", required=True, metavar="RASTER",
                        help="12 monthly mean temperature rasters in degrees Celsius, January first, "
                        "or one raster with 12 bands, or a NetCDF file and its variable's name "
                        "(12 time steps; units K are converted)")
    for k in range(COVARIATES):
        optional = k in OPTIONAL_COVARIATES
        parser.add_argument(f"--cov{k}", nargs="+", required=not optional, metavar=("RASTER", "BAND"),
                            help=f"covariate {k}" + (" (optional: not used by the programs, "
                                                     "written nan when absent)" if optional else ""))
    parser.add_argument("--population", nargs="+", required=True, metavar=("RASTER", "BAND"),
                        help="people per raster cell (a count: summed when the grid is coarser)")
    parser.add_argument("--reference", metavar="RASTER", help="take the grid from this raster "
                        "instead of the first temperature raster")
    parser.add_argument("--bbox", nargs=4, type=float, metavar=("WEST", "SOUTH", "EAST", "NORTH"),
                        help="keep the cells whose centres lie inside, in the grid's coordinates "
                        "(degrees for a longitude/latitude grid)")
    parser.add_argument("--reproject", action="store_true",
                        help="let GDAL reproject rasters whose CRS differs from the grid's")
    parser.add_argument("--land", default="data", metavar="RULE",
                        help="which cells with the 12 monthly means are land (the others are "
                        "written as missing-data cells): 'data' (default), those where a "
                        "covariate or the population raster has a value, as a climate model's "
                        "field has values over the sea too; 'climate', every one; 'population', "
                        "those with a population value; or a land mask file: a raster, 1 on "
                        "land and 0 at sea, or land polygons (e.g. Natural Earth's land)")
    parser.add_argument("--strict", action="store_true",
                        help="refuse (and write nothing) when a land cell (see --land) lacks a "
                        "covariate or the population")
    return parser.parse_args()


class RasterBandFormatter(argparse.RawDescriptionHelpFormatter):
    """Shows the covariate options as RASTER [BAND], which is what they take."""

    def _format_args(self, action, default_metavar):
        if action.nargs == "+" and isinstance(action.metavar, tuple):
            return "%s [%s]" % action.metavar
        return super()._format_args(action, default_metavar)


def check_area_name(area):
    allowed = set("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789_-.")
    if not area or not set(area) <= allowed or area.startswith("."):
        raise Refusal(f"area name '{area}' may hold only letters, digits, '_', '-' and '.' "
                      "(it becomes part of file names)")


def main():
    args = parse_arguments()
    check_area_name(args.area)
    if args.bbox and args.bbox[0] > args.bbox[2]:
        raise Refusal(f"--bbox {args.bbox[0]:g} {args.bbox[1]:g} {args.bbox[2]:g} {args.bbox[3]:g} "
                      "crosses the antimeridian (west > east), which one area cannot hold; make "
                      "an area on each side of 180 degrees")
    if args.bbox and (args.bbox[0] >= args.bbox[2] or args.bbox[1] >= args.bbox[3]):
        raise Refusal("--bbox takes WEST SOUTH EAST NORTH with west < east and south < north")
    temperatures = temperature_sources(args.tavg)
    covariates = {k: source_of(f"--cov{k}", getattr(args, f"cov{k}"))
                  for k in range(COVARIATES) if getattr(args, f"cov{k}") is not None}
    population = source_of("--population", args.population)
    grid = Grid(Source(args.reference, 1) if args.reference else temperatures[0])
    if args.bbox:
        grid.clip(args.bbox)
    sources = temperatures + [covariates[k] for k in sorted(covariates)] + [population]
    land = Land(args.land)
    tally = Tally([source.label() for source in sources])
    methods = {}

    def build():
        step = max(1, WINDOW_CELLS // grid.width)
        for top in range(0, grid.height, step):
            window = grid.rows_window(top, min(step, grid.height - top))
            yield build_window(window, temperatures, covariates, population, args.reproject,
                               tally, methods, land)
        for source in sources:
            if source.label() not in tally.finite:
                raise no_data_refusal(source, grid)
        for source in temperatures:
            check_celsius(source.label(), tally.low[source.label()], tally.high[source.label()])
        if args.strict and tally.incomplete > tally.sea:
            lacking = ", ".join(f"{label}: {count}" for label, count in tally.missing.items()
                                if count and label not in {t.label() for t in temperatures})
            raise Refusal(f"--strict: {tally.incomplete - tally.sea} land cells (by --land "
                          f"{land.rule}) lack a covariate or the population ({lacking}); "
                          "nothing written")

    files = write_area(args.root, args.area, grid, build)
    report(args, grid, files, methods, sources, temperatures, tally, land)


def report(args, grid, files, methods, sources, temperatures, tally, land):
    print(f"wrote {files[0]}")
    print(f"wrote {files[1]}")
    print(f"  {grid.height} rows x {grid.width} columns = {grid.height * grid.width} cells, "
          f"{tally.incomplete} of them missing data ({tally.no_climate} without temperatures"
          + (f", {tally.sea - tally.no_climate} at sea" if tally.sea > tally.no_climate else "")
          + ")")
    print(f"  land: {land.describe()}")
    print(f"  population total {tally.people - tally.people_dropped - tally.people_at_sea:.6g}")
    for dropped, where in ((tally.people_dropped, "live in cells without climate data"),
                           (tally.people_at_sea, "live in cells the land mask puts at sea")):
        if dropped:
            share = 100 * dropped / tally.people if tally.people else 0
            print(f"  dropped: {dropped:.6g} people ({share:.3g} % of the population "
                  f"raster inside the grid) {where}")
    for source in sources:
        count = tally.missing[source.label()]
        if count and source in temperatures:
            print(f"  left missing: {count} cells with other months' temperatures lack this "
                  f"month's: {source.label()}")
        elif count:
            print(f"  left missing: {count} land cells (with climate data) lack this raster's "
                  f"value: {source.label()}")
    for source in sources:
        if source.units in KELVIN_UNITS and source in temperatures:
            print(f"  converted from Kelvin (units '{source.units}'): {source.label()}")
        if source.wrapped:
            print(f"  longitudes 0..360 read as -180..180: {source.label()}")
    order = [source.band_number for source in temperatures]
    if order != list(range(1, 13)) and len({source.path for source in temperatures}) == 1:
        print(f"  time steps read in calendar order (bands {' '.join(map(str, order))} are "
              f"January to December): {temperatures[0].path}")
    for label, method in methods.items():
        if method:
            print(f"  resampled by {method}: {label}")
    for label in sorted({s.path for s in sources if s.assumed_crs}):
        print(f"  no coordinate reference system given, taken as WGS 84 longitude/latitude: {label}")
    for species in SPECIES:
        table = os.path.join(args.root, "input_files", f"{species}_alpha_w_k_m.txt")
        if not os.path.exists(table):
            print(f"  note: {table} is absent; the programs need it for {species}")
    print(f"run the programs from {os.path.join(args.root, 'run')}, e.g. brinmoor -a {args.area} "
          "-c europe -s albopictus -d deng")


if __name__ == "__main__":
    run_tool(main)
