#!/usr/bin/python3
"""PNG maps of a run's outputs, drawn from the exporter's GeoTIFFs read at the figure's own
resolution: one map for a one-value file, a panel per month for a monthly file, sea apart from
missing land data, Natural Earth borders over the cells, and a colour scale that says how it
was chosen. Also the `maps` command line, which redraws the maps with options."""

import math
import os
import sys
import textwrap
from concurrent.futures import ThreadPoolExecutor

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import (CONTINENT_NAMES, CONTINENTS, DISEASE_NAMES, MONTHS, NO_CELL,  # noqa: E402
                       FEW_PEOPLE, SPECIES_NAMES, UNSUITABLE, quantity_of)
from gis_common import (OneLineParser, Refusal, bound_gdal_cache, by_pixel,  # noqa: E402
                        check_geotransform, import_or_exit, lonlat_reference, run_tool,
                        traditional_order)
from staging import staged_files  # noqa: E402

np = import_or_exit("numpy")
from extremes import extremes_of, geotiff_extremes, recorded_extremes  # noqa: E402,F401
import_or_exit("matplotlib")
import matplotlib  # noqa: E402

matplotlib.use("Agg")
import matplotlib.colors as colors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
from matplotlib.backends.backend_agg import FigureCanvasAgg  # noqa: E402
from matplotlib.cm import ScalarMappable  # noqa: E402
from matplotlib.collections import LineCollection  # noqa: E402
from matplotlib.figure import Figure  # noqa: E402
from matplotlib.patches import Patch, PathPatch  # noqa: E402
from matplotlib.path import Path  # noqa: E402
from matplotlib.ticker import FuncFormatter, LogLocator, MaxNLocator  # noqa: E402

# The layers under the axes' frame (zorder 2.5): missing cells, zero, the cells, the outlines.
# Cells without climate data (sea, outside the area) are the background; land cells with a
# missing covariate or population are hatched; a zero that a scale cannot show (no season,
# no vectors) is a grey that none of the colour maps holds; a cell the programs did not
# simulate (climatically unsuitable; 10 or fewer people for brinmoor, and for calverin's R0)
# has a colour of its class, apart from both: APART, the colour and legend of each class
# drawn apart where its cells hold no value other than 0.
BACKGROUND = "#ffffff"
MISSING_FACE, MISSING_HATCH = "#ececec", "#5c5c5c"
ZERO_COLOUR = "#b4b4b4"
UNSUITABLE_COLOUR, FEW_PEOPLE_COLOUR = "#857565", "#c2a878"
APART = {FEW_PEOPLE: (FEW_PEOPLE_COLOUR, "10 or fewer people (not simulated)"),
         UNSUITABLE: (UNSUITABLE_COLOUR, "climatically unsuitable (not simulated)")}
BORDER_COLOUR, COAST_COLOUR = "#2b2b2b", "#000000"
BORDERS_CREDIT = "Borders and coastlines: Natural Earth"

DEFAULT_OPTIONS = dict(title=None, range=None, dpi=100, months=None, cmap=None, borders=True,
                       label=None, range_words=None, continent=None)
PANEL_INCHES = 3.0   # one month's map in a panel figure
SINGLE_INCHES = 6.5  # the width of a one-value map


class Scale:
    """Colour map, normalisation and colour-bar settings of one figure, and the words that say
    on the colour bar how the range was chosen. The one scale of the PNG maps and the web
    map. `extremes` (from extremes_of) are those of every cell when `values` are a sample of
    them (a map read decimated): the scale's ends and the figures it quotes come from them;
    `note` is added to its words."""

    def __init__(self, kind, values, label, value_range=None, cmap=None, range_words=None,
                 extremes=None, note=None):
        finite = values[np.isfinite(values)]
        if extremes is None:
            extremes = extremes_of([finite])
        top = extremes["top"] if np.isfinite(extremes["top"]) else 0.0
        self.extend = "neither"
        self.zero_apart = False  # zero has a colour of its own, outside the colour map
        self.zero_label = None
        self.mark_one = False
        self.cmap = cmap
        if value_range is not None:
            self.set_range(kind, extremes, value_range)
            how = range_words or f"scale {value_range[0]:g} to {value_range[1]:g}, set by --range"
        elif kind == "season":
            high = float(MaxNLocator(6).tick_values(0, top)[-1]) if top > 0 else 10.0
            self.norm = colors.Normalize(0, high)
            self.zero_apart, self.zero_label = True, "0 days (no season)"
            how = (f"scale 0 to {high:g}: the longest mean season, {top:.1f} days, rounded up"
                   if top > 0 else "no cell has a season")
        elif kind == "r0":
            high = max(2.0, robust_top(finite, top))
            self.norm = colors.TwoSlopeNorm(vmin=0, vcenter=1, vmax=high)
            self.mark_one = True
            self.extend = "max" if top > high else "neither"
            how = f"scale 0 to {high:.3g}: " + ("the 99th percentile, higher values in the arrow"
                                                 if top > high else "the largest value"
                                                 if high > 2.0 else "at least 0 to 2")
        elif kind == "difference":
            # symmetric about 0, so that the middle colour is no change
            spread = max(abs(top), abs(extremes["bottom"])) if finite.size else 0.0
            high = robust_top(np.abs(finite), spread) or 1.0
            self.norm = colors.Normalize(-high, high)
            self.extend = "both" if spread > high else "neither"
            how = f"scale -{high:.3g} to {high:.3g}, centred on 0: " + (
                "the 99th percentile of the sizes, larger ones in the arrows" if spread > high
                else "the largest change")
        elif kind == "log":
            positive = top > 0
            high = top if positive else 10.0
            low = extremes["low"] if positive else 1.0
            how = "log scale from the smallest value above 0 to the largest"
            if low < high * 1e-6:
                low, self.extend = high * 1e-6, "min"
                how = "log scale over the six decades below the largest value, lower in the arrow"
            if low >= high:
                low = high / 10
            self.norm = colors.LogNorm(low, high)
            self.zero_apart, self.zero_label = True, "0 (none)"
        else:  # a spread: from 0 to its robust top
            high = robust_top(finite, top) or 1.0
            self.norm = colors.Normalize(0, high)
            self.extend = "max" if top > high else "neither"
            how = f"scale 0 to {high:.3g}: " + ("the 99th percentile, higher values in the arrow"
                                                 if top > high else "the largest value")
        # the default maps start past their palest colours, which a white sea would swallow
        self.light_end = 0.0
        if self.cmap is None:
            # coolwarm: a grey middle (no change) that the white background does not swallow
            self.cmap = {"season": "YlOrRd", "r0": "RdYlBu_r", "log": "viridis",
                         "difference": "coolwarm"}.get(kind, "YlGnBu")
            self.light_end = 0.12 if kind in ("season", "spread") else 0.0
        self.label = f"{label}\n({how}{note or ''})"
        self.ticks = colour_bar_ticks(self.norm)

    def set_range(self, kind, extremes, value_range):
        low, high = value_range
        bottom = extremes["bottom"]
        if kind == "log":
            if low <= 0:
                raise Refusal(f"--range {low:g},{high:g}: a log scale needs a low end above 0")
            self.norm = colors.LogNorm(low, high)
            self.zero_apart, self.zero_label = True, "0 (none)"
            bottom = extremes["low"]
        elif kind == "difference" and low < 0 < high:
            self.norm = colors.TwoSlopeNorm(vmin=low, vcenter=0, vmax=high)
        elif kind == "r0" and low < 1 < high:
            self.norm = colors.TwoSlopeNorm(vmin=low, vcenter=1, vmax=high)
            self.mark_one = True
        else:
            self.norm = colors.Normalize(low, high)
            if kind == "season" and low == 0:
                self.zero_apart, self.zero_label = True, "0 days (no season)"
        below = bottom < low
        above = extremes["top"] > high
        self.extend = "both" if below and above else "min" if below else "max" if above else "neither"

    def colour_map(self):
        """The colour map of the scale, the same for the PNG maps and the web map."""
        cmap = plt.get_cmap(self.cmap)
        if self.light_end:
            cmap = colors.ListedColormap(cmap(np.linspace(self.light_end, 1, 256)),
                                         name=f"{self.cmap}_from_{self.light_end:g}")
        cmap = cmap.copy()
        cmap.set_bad((0, 0, 0, 0))  # the background, missing cells and zero are layers of their own
        return cmap

    def colour_steps(self):
        """The scale as steps, for the web map, which colours its cells itself: the colour
        map's N colours and, for k = 1..N-1, the smallest value drawn in colour k or a later
        one. The steps are found on matplotlib's own choice of colour (a probe map whose k-th
        colour carries k), so that a value's colour on the page is cmap(norm(value)), the
        PNG maps' colour, with no normalisation written twice."""
        cmap = self.colour_map()
        n = cmap.N
        probe = colors.ListedColormap(np.column_stack([np.arange(n) / (n - 1), np.zeros(n),
                                                       np.zeros(n), np.ones(n)]))

        def index(values):
            return np.rint(probe(self.norm(values))[..., 0] * (n - 1)).astype(int)
        wanted = np.arange(1, n)
        steps = np.asarray(self.norm.inverse(wanted / n), dtype=np.float64)
        # the inverse lands within a few units in the last place of each step
        for _ in range(200):
            early = index(np.nextafter(steps, -np.inf)) >= wanted
            late = index(steps) < wanted
            if not (early.any() or late.any()):
                break
            steps = np.where(late, np.nextafter(steps, np.inf),
                             np.where(early, np.nextafter(steps, -np.inf), steps))
        else:
            raise RuntimeError("the colour scale's steps were not found")
        return (["#%02x%02x%02x" % tuple(c[:3]) for c in colour_bytes(cmap(np.arange(n)))],
                [float(s) for s in steps])


def robust_top(finite, top):
    """The top of a linear scale: the largest value `top`, unless a few outliers would
    squeeze the rest into one colour; then the 99th percentile of `finite` (the colour bar
    shows the cut)."""
    if finite.size == 0:
        return top
    p99 = float(np.percentile(finite, 99))
    return p99 if p99 > 0 and top > 1.5 * p99 else top


def colour_bar_ticks(norm):
    """At least four ticks inside the scale, whatever its span."""
    low, high = float(norm.vmin), float(norm.vmax)
    if isinstance(norm, colors.LogNorm):
        for subs in ((1.0,), (1.0, 2.0, 5.0), tuple(range(1, 10))):
            ticks = [t for t in LogLocator(subs=subs).tick_values(low, high)
                     if low * (1 - 1e-9) <= t <= high * (1 + 1e-9)]
            if len(ticks) >= 4:
                return ticks
        return list(np.geomspace(low, high, 5))
    if isinstance(norm, colors.TwoSlopeNorm):
        below = [t for t in MaxNLocator(3).tick_values(low, 1) if low <= t < 1]
        above = [t for t in MaxNLocator(4).tick_values(1, high) if 1 < t <= high]
        return below + [1.0] + above
    return [t for t in MaxNLocator(6).tick_values(low, high) if low - 1e-12 <= t <= high + 1e-12]


def degrees(east_or_north):
    def label(value, _):
        if abs(value) < 1e-9:
            return "0°"
        return f"{abs(value):g}°{east_or_north[0] if value > 0 else east_or_north[1]}"
    return FuncFormatter(label)


class Raster:
    """A GeoTIFF read decimated: (bands, rows, columns) values and where its edges lie."""

    def __init__(self, path, max_columns, max_rows):
        from osgeo import gdal
        gdal.UseExceptions()
        try:
            dataset = gdal.Open(path)
        except RuntimeError as failure:
            raise Refusal(f"{path}: cannot be read as a GeoTIFF: {failure}") from None
        x0, dx, rx, y0, ry, dy = dataset.GetGeoTransform()
        check_geotransform(path, (x0, dx, rx, y0, ry, dy), "it cannot be mapped")
        if rx or ry:
            raise Refusal(f"{path}: a rotated grid cannot be mapped")
        self.path = path
        self.columns, self.rows = dataset.RasterXSize, dataset.RasterYSize
        # nearest neighbour: every value drawn is a cell's own value
        self.buf_columns = min(self.columns, max(1, max_columns))
        self.buf_rows = min(self.rows, max(1, max_rows))
        self.values = read_bands(path, dataset.RasterCount, self.buf_columns, self.buf_rows)
        self.west, self.east = x0, x0 + dx * self.columns
        self.north, self.south = y0, y0 + dy * self.rows
        self.crs = dataset.GetSpatialRef()
        self.geographic = self.crs is None or bool(self.crs.IsGeographic())
        self.metadata = dataset.GetMetadata() or {}
        self.band_names = [dataset.GetRasterBand(i + 1).GetDescription()
                           for i in range(dataset.RasterCount)]
        self.recorded = {index: recorded_extremes(dataset, [index])
                         for index in range(dataset.RasterCount)}
        dataset = None

    def extremes(self, bands):
        """The extremes of every cell of some bands, as the exporter recorded them; None
        where a band does not record them."""
        found = [self.recorded[index] for index in bands]
        return None if None in found else extremes_of([], {
            "top": max(f["top"] for f in found), "bottom": min(f["bottom"] for f in found),
            "low": min(f["low"] for f in found)})

    def aspect(self):
        if not self.geographic:
            return 1.0
        return 1 / max(math.cos(math.radians((self.north + self.south) / 2)), 0.1)

    def height_per_width(self):
        shape = abs(self.north - self.south) * self.aspect() / abs(self.east - self.west)
        return min(max(shape, 0.3), 3.0)


READ_THREADS = 4  # a monthly GeoTIFF's bands decompressed side by side


def bound_cache_for(header):
    """Caps GDAL's block cache for drawing a GeoTIFF (its Raster header) as read_bands reads
    it. Set by this tool's own run only: the exporter's processes also write GeoTIFFs."""
    from osgeo import gdal
    dataset = gdal.Open(header.path)
    bound_gdal_cache(dataset, 1 if by_pixel(dataset) else min(READ_THREADS, dataset.RasterCount))


def read_bands(path, count, columns, rows):
    """(count, rows, columns) float64 values of every band, each read decimated (nearest) by
    GDAL. The bands are read by a few threads, each with a dataset of its own (GDAL lets
    the decompression run outside the interpreter's lock, and a dataset is one thread's);
    a file whose blocks hold every band is read once for all of them."""
    from osgeo import gdal
    values = np.empty((count, rows, columns))
    if count > 1 and by_pixel(gdal.Open(path)):
        values[:] = gdal.Open(path).ReadAsArray(buf_xsize=columns, buf_ysize=rows)
        return values

    def read(first):
        dataset = gdal.Open(path)
        for index in range(first, count, READ_THREADS):
            values[index] = dataset.GetRasterBand(index + 1).ReadAsArray(
                buf_xsize=columns, buf_ysize=rows)
    if count == 1:
        read(0)
        return values
    with ThreadPoolExecutor(min(READ_THREADS, count)) as pool:
        for done in [pool.submit(read, first) for first in range(min(READ_THREADS, count))]:
            done.result()
    return values


def read_classes(path, like):
    """cell_classes.tif read on the same decimated grid as the values, or None."""
    if path is None:
        return None
    classes = Raster(path, like.buf_columns, like.buf_rows)
    if (classes.columns, classes.rows) != (like.columns, like.rows) or not np.allclose(
            (classes.west, classes.north), (like.west, like.north)):
        raise Refusal(f"{path}: not on the grid of the mapped GeoTIFF")
    return classes.values[0]


# --- borders ------------------------------------------------------------------------------

def world_atlas_dir():
    """Where npm's world-atlas package is: ARBO_WORLD_ATLAS, else the project's .deps/."""
    configured = os.environ.get("ARBO_WORLD_ATLAS")
    if configured:
        return configured
    project = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    return os.path.join(project, ".deps", "node_modules", "world-atlas")


def outline_file(span_degrees):
    """The Natural Earth scale that suits an extent: 1:10m for a region, 1:110m for the world."""
    scale = "10m" if span_degrees <= 25 else "50m" if span_degrees <= 90 else "110m"
    return os.path.join(world_atlas_dir(), f"countries-{scale}.json")


_said_missing = []


def outlines(west, south, east, north, crs=None):
    """The country borders and coastlines inside a box, as lists of (n, 2) arrays in the
    raster's coordinates; None when the package is missing (said once per process)."""
    from osgeo import ogr, osr
    ogr.UseExceptions()
    to_raster = None
    if crs is not None and not crs.IsGeographic():
        lonlat = lonlat_reference()
        target = traditional_order(crs)
        back = osr.CoordinateTransformation(target, lonlat)
        corners = [back.TransformPoint(x, y)[:2] for x in (west, east) for y in (south, north)]
        west, east = min(c[0] for c in corners), max(c[0] for c in corners)
        south, north = min(c[1] for c in corners), max(c[1] for c in corners)
        to_raster = osr.CoordinateTransformation(lonlat, target)
    path = outline_file(max(east - west, north - south))
    if not os.path.isfile(path):
        if not _said_missing:
            print(f"note: no Natural Earth outlines at {path} (npm's world-atlas; bash "
                  "scripts/install-deps.sh --maps installs it): maps drawn without borders",
                  file=sys.stderr)
            _said_missing.append(True)
        return None
    margin = 0.05 * max(east - west, north - south) + 0.5
    box = (west - margin, south - margin, east + margin, north + margin)
    try:
        source = ogr.Open(path)
        found = {}
        for name in ("countries", "land"):
            layer = source.GetLayerByName(name)
            layer.SetSpatialFilterRect(*box)
            lines = []
            for feature in layer:
                geometry = feature.GetGeometryRef()
                if geometry is not None:
                    rings(geometry, lines)
            lines = clipped(lines, box)
            if to_raster is not None:
                lines = [np.array(to_raster.TransformPoints(line))[:, :2] for line in lines]
            found[name] = lines
        return found
    except (RuntimeError, AttributeError) as failure:
        print(f"note: {path} cannot be read ({failure}): maps drawn without borders",
              file=sys.stderr)
        return None


def raster_outlines(raster):
    """The outlines a map of a raster draws: those of its extent, in its coordinates."""
    return outlines(min(raster.west, raster.east), min(raster.south, raster.north),
                    max(raster.west, raster.east), max(raster.south, raster.north),
                    None if raster.geographic else raster.crs)


def grid_outlines(tif_path):
    """The outlines of the maps of a GeoTIFF's grid (its extent and CRS), read once for
    every map of that grid: draw takes them as options["outlines"]. None when the package
    is missing (said once per process)."""
    return raster_outlines(Raster(tif_path, 1, 1))


def rings(geometry, lines):
    """Every linear ring or line of a geometry, as (n, 2) arrays."""
    count = geometry.GetGeometryCount()
    if count == 0:
        points = geometry.GetPoints()
        if points and len(points) > 1:
            lines.append(np.array(points)[:, :2])
        return
    for index in range(count):
        rings(geometry.GetGeometryRef(index), lines)


def clipped(lines, box):
    """The parts of the lines inside a box, each with the point before and after it, so that
    a line crossing the box's edge still reaches it."""
    west, south, east, north = box
    parts = []
    for line in lines:
        inside = ((line[:, 0] >= west) & (line[:, 0] <= east) & (line[:, 1] >= south)
                  & (line[:, 1] <= north))
        if inside.all():
            parts.append(line)
            continue
        keep = inside.copy()
        keep[:-1] |= inside[1:]
        keep[1:] |= inside[:-1]
        edges = np.flatnonzero(np.diff(np.concatenate(([0], keep.astype(np.int8), [0]))))
        parts += [line[a:b] for a, b in zip(edges[::2], edges[1::2]) if b - a > 1]
    return parts


def draw_borders(axis, found):
    axis.add_collection(LineCollection(found["countries"], colors=BORDER_COLOUR,
                                       linewidths=0.45, zorder=2.2, gid="borders"))
    axis.add_collection(LineCollection(found["land"], colors=COAST_COLOUR, linewidths=0.6,
                                       zorder=2.3, gid="coastlines"))


# --- one panel ----------------------------------------------------------------------------

def missing_path(missing, x_edges, y_edges):
    """One compound path of the missing cells, a rectangle per run of them along a row, so
    that the hatch costs a path per run rather than a patch per cell."""
    # missing: (rows, columns) bools; a run starts where a row steps from False to True
    steps = np.diff(np.pad(missing, ((0, 0), (1, 1))).astype(np.int8), axis=1)
    rows, starts = np.nonzero(steps == 1)
    stops = np.nonzero(steps == -1)[1]  # row-major, so each stop pairs with its start
    if rows.size == 0:
        return None
    left, right = x_edges[starts], x_edges[stops]
    top, bottom = y_edges[rows], y_edges[rows + 1]
    vertices = np.stack((np.stack((left, right, right, left, left), axis=1),
                         np.stack((top, top, bottom, bottom, top), axis=1)), axis=2)
    codes = np.tile(np.array([Path.MOVETO, Path.LINETO, Path.LINETO, Path.LINETO,
                              Path.CLOSEPOLY], dtype=Path.code_type), rows.size)
    return Path(vertices.reshape(-1, 2), codes)


def cell_colours(data, scale, apart=None):
    """(rows, columns, 4) bytes of a panel's cells: the scale's colours, zero in its own grey
    where the scale keeps it apart, and transparent where there is no value, so that the
    background and the hatch of missing land show through. A slab of rows at a time: the
    colour map works in doubles, 32 bytes a cell (a norm without its range set takes it
    from all the cells, so it gets them at once). `apart` (from apart_classes) gives the
    cells drawn in their class's colour instead."""
    out = np.empty(data.shape + (4,), dtype=np.uint8)
    step = SLAB_ROWS if scale.norm.scaled() else max(1, data.shape[0])
    for top in range(0, data.shape[0], step):
        out[top:top + step] = slab_colours(data[top:top + step], scale)
    for code, (colour, _) in APART.items() if apart is not None else ():
        out[apart == code] = np.floor(np.array(colors.to_rgba(colour)) * 255 + 0.5)
    return out


def apart_classes(data, classes):
    """Per cell, the class it is drawn apart as (0 for none): a class of APART, where the
    cell holds no value other than 0 (the programs did not simulate it; a value says they
    did, as calverin does a density of 10 or fewer people); None without classes."""
    if classes is None:
        return None
    drawn = np.isin(classes, list(APART)) & ~(np.abs(data) > 0)
    return np.where(drawn, classes, 0).astype(np.uint8)


SLAB_ROWS = 128


def slab_colours(data, scale):
    if scale.zero_apart:
        zero = data == 0
        data = np.where(data > 0, data, np.nan) if isinstance(scale.norm, colors.LogNorm) \
            else np.where(zero, np.nan, data)
    rgba = scale.colour_map()(scale.norm(np.ma.masked_invalid(data)))
    if scale.zero_apart:
        rgba[zero] = colors.to_rgba(ZERO_COLOUR)
    return colour_bytes(rgba)


def colour_bytes(rgba):
    """Colours to bytes rounded half up, as Agg turns a mesh's colours into pixels (the
    colour map's own bytes=True truncates, a level darker): the PNG maps' and the web map's."""
    return np.floor(np.asarray(rgba) * 255 + 0.5).astype(np.uint8)


def draw_panel(axis, data, classes, raster, scale, found):
    """One map of a (rows, columns) array: cells over the background, missing land hatched."""
    x_edges = np.linspace(raster.west, raster.east, raster.buf_columns + 1)
    y_edges = np.linspace(raster.north, raster.south, raster.buf_rows + 1)
    nodata = np.isnan(data)
    apart = apart_classes(data, classes)
    missing = nodata if classes is None else nodata & (classes != NO_CELL) & (apart == 0)
    axis.set_facecolor(BACKGROUND)
    path = missing_path(missing, x_edges, y_edges)
    if path is not None:
        # add_artist, not add_patch: the limits are set below, and add_patch would walk
        # every rectangle of the path to widen them
        axis.add_artist(PathPatch(path, facecolor=MISSING_FACE, edgecolor=MISSING_HATCH,
                                  hatch="////", linewidth=0, zorder=1.0))
    # the grid is regular in its own coordinates, so each cell is one image pixel, drawn
    # nearest so that every pixel of the map shows one cell's own colour
    axis.imshow(cell_colours(data, scale, apart), interpolation="nearest", origin="upper",
                extent=(raster.west, raster.east, raster.south, raster.north), zorder=2.0)
    if found is not None:
        draw_borders(axis, found)
    axis.set_aspect(raster.aspect())
    axis.set_xlim(raster.west, raster.east)
    axis.set_ylim(min(raster.south, raster.north), max(raster.south, raster.north))
    if raster.geographic:
        axis.xaxis.set_major_formatter(degrees("EW"))
        axis.yaxis.set_major_formatter(degrees("NS"))
    else:  # a projected grid's metres, in kilometres
        kilometres = FuncFormatter(lambda value, _: f"{value / 1000:g} km")
        axis.xaxis.set_major_formatter(kilometres)
        axis.yaxis.set_major_formatter(kilometres)
    axis.xaxis.set_major_locator(MaxNLocator(5))
    axis.yaxis.set_major_locator(MaxNLocator(5))
    axis.tick_params(labelsize=8)
    for side in (axis.xaxis, axis.yaxis):  # no minor ticks to keep apart from the major
        side.remove_overlapping_locs = False


def title_of(quantity, context, options):
    if options["title"]:
        return options["title"]
    species = SPECIES_NAMES.get(context.get("species"), context.get("species"))
    area = options["label"] or context.get("label") or (
        f"area {context['area']}" if context.get("area") else None)
    disease = DISEASE_NAMES.get(context.get("disease"), context.get("disease"))
    continent = options["continent"] or context.get("continent")
    continent = CONTINENT_NAMES.get(continent, continent)
    where = ", ".join(part for part in (species, disease, area, continent) if part)
    if not disease and "{d}" not in quantity.get("file", "{d}"):
        where += " (the same for every disease)"
    return f"{quantity['title']}\n{where}"


def legend_handles(scale, classes, shown):
    """The legend of what is not on the colour bar, for what the map shows."""
    handles = []
    for code, (colour, label) in APART.items():
        if code in shown["apart"]:
            handles.append(Patch(facecolor=colour, edgecolor="black", linewidth=0.5, label=label))
    if shown["zero"] and scale.zero_apart:
        handles.append(Patch(facecolor=ZERO_COLOUR, edgecolor="black", linewidth=0.5,
                             label=scale.zero_label))
    if shown["missing"]:
        handles.append(Patch(facecolor=MISSING_FACE, edgecolor=MISSING_HATCH, hatch="////",
                             linewidth=0.5, label="land, covariate or population missing"
                             if classes is not None else "no data"))
    if shown["sea"]:
        handles.append(Patch(facecolor=BACKGROUND, edgecolor="black", linewidth=0.5,
                             label="no climate data (sea, outside the area)"))
    return handles


def parse_months(text):
    """'6-9', '1,4,7' or '12' -> 0-based month indices in order."""
    months = []
    try:
        for part in text.split(","):
            first, _, last = part.partition("-")
            first, last = int(first), int(last or first)
            if not 1 <= first <= last <= 12:
                raise ValueError
            months += [m - 1 for m in range(first, last + 1) if m - 1 not in months]
    except ValueError:
        raise Refusal(f"--months {text}: give months 1 to 12, e.g. 6-9 or 1,4,7") from None
    return months


def draw(png_path, tif_path, classes_path, quantity, context, options=None):
    """Writes the PNG map of one output's GeoTIFF; classes_path (cell_classes.tif) tells sea
    from missing land data, and may be None. options["outlines"], when given, is what
    grid_outlines returned for this grid (None: no borders); the map then reads and says
    nothing about them."""
    options = dict(DEFAULT_OPTIONS, **(options or {}))
    dpi = options["dpi"]
    monthly = quantity["monthly"]
    months = (options["months"] if options["months"] is not None else list(range(12))) \
        if monthly else [0]
    inches = PANEL_INCHES if monthly else SINGLE_INCHES
    pixels = int(inches * dpi)
    raster = Raster(tif_path, pixels, pixels * 3)
    if len(raster.values) < max(months) + 1:
        raise Refusal(f"{tif_path}: has {len(raster.values)} bands where the map needs "
                      f"{max(months) + 1}")
    classes = read_classes(classes_path, raster)
    data = raster.values[months]
    extremes, note = None, None
    if (raster.buf_columns, raster.buf_rows) != (raster.columns, raster.rows):
        # a sample of the cells is drawn: the scale and its figures from every cell
        extremes = options.get("extremes") or raster.extremes(months) \
            or geotiff_extremes(tif_path, months)
        note = (f"; figures of all cells, the map one cell of every "
                f"{-(-raster.columns // raster.buf_columns)} across and "
                f"{-(-raster.rows // raster.buf_rows)} down")
    scale = Scale(quantity["scale"], data, quantity["bar"], options["range"], options["cmap"],
                  options["range_words"], extremes=extremes, note=note)
    found = None
    if options["borders"]:
        found = options["outlines"] if "outlines" in options else raster_outlines(raster)
    shape = raster.height_per_width()
    if monthly:
        columns = min(4, len(months))
        rows = -(-len(months) // columns)
        # tall enough for the colour bar's words when a few months make one short row
        height = max(rows * inches * shape + 1.6, 5.0)
        # a figure of its own, outside pyplot: nothing is shared with other maps drawn in
        # this process or in its forked children
        figure = Figure(figsize=(columns * inches + 2.4, height), dpi=dpi, layout="constrained")
        # the panels have the same limits but are not shared axes: matplotlib lays out the
        # tick labels of each shared axis against all its siblings', a cost that grows with
        # the square of the panels; label_outer keeps the tick labels on the outer edges
        axes = figure.subplots(rows, columns, squeeze=False)
        for axis in axes.flat[len(months):]:
            axis.set_visible(False)
        for axis, month, panel in zip(axes.flat, months, data):
            draw_panel(axis, panel, classes, raster, scale, found)
            axis.label_outer()
            # y given: the title stays where matplotlib would place it (no ticks on top)
            # without laying out the tick labels again to check
            axis.set_title(MONTHS[month], fontsize=10, y=1.0)
        target = axes
    else:
        figure = Figure(figsize=(inches + 2.4, inches * shape + 1.6), dpi=dpi,
                        layout="constrained")
        axis = figure.subplots()
        draw_panel(axis, data[0], classes, raster, scale, found)
        target = axis
    FigureCanvasAgg(figure)
    # the words given (a title, an area's name) drawn as they are: a '$' is no mathtext
    figure.suptitle(title_of(quantity, context, options), fontsize=12, parse_math=False)
    bar = figure.colorbar(ScalarMappable(scale.norm, scale.colour_map()), ax=target,
                          extend=scale.extend, ticks=scale.ticks, shrink=0.8, aspect=25)
    bar.set_label("\n".join(textwrap.fill(part, 60) for part in scale.label.split("\n")),
                  fontsize=9, parse_math=False)
    if isinstance(scale.norm, colors.LogNorm):
        bar.ax.yaxis.set_major_formatter(FuncFormatter(lambda v, _: f"{v:g}"))
        bar.ax.yaxis.set_minor_formatter(FuncFormatter(lambda v, _: ""))
    if scale.mark_one:
        bar.ax.axhline(1, color="black", linewidth=2)
    nodata = np.isnan(data)
    apart = apart_classes(data, classes[None] if classes is not None else None)
    apart = np.zeros(data.shape, dtype=np.uint8) if apart is None else apart
    shown = dict(zero=bool(((data == 0) & (apart == 0)).any()), apart=set(np.unique(apart).tolist()),
                 missing=bool((nodata if classes is None
                               else nodata & (classes != NO_CELL) & (apart == 0)).any()),
                 sea=classes is not None and bool((classes == NO_CELL).any()))
    handles = legend_handles(scale, classes, shown)
    if handles:
        # under the map, beside what it explains
        figure.legend(handles=handles, loc="lower left", ncol=min(len(handles), 3), fontsize=9,
                      frameon=False, handlelength=1.4, bbox_to_anchor=(0.0, 0.0))
    if found is not None:
        figure.text(0.995, 0.0, BORDERS_CREDIT, ha="right", va="bottom", fontsize=7,
                    color="#555555")
    if handles or found is not None:
        figure.get_layout_engine().set(rect=(0, 0.05 * (1 + (len(handles) > 3)), 1,
                                             1 - 0.05 * (1 + (len(handles) > 3))))
    # the title and the scale's words also as PNG text, for a report's captions
    metadata = {"Title": title_of(quantity, context, options).replace("\n", "; "),
                "Description": scale.label.replace("\n", " ")}
    if found is not None:
        metadata["Source"] = BORDERS_CREDIT
    # a tight box: a fixed aspect can widen the map past what the layout left for its labels.
    # Laid out and measured here, once, so that the save draws the figure once: savefig
    # with "tight" would draw it twice (once to lay it out and measure it)
    renderer = figure.canvas.get_renderer()
    figure.get_layout_engine().execute(figure)
    box = figure.get_tightbbox(renderer).padded(0.12)
    # no engine at all (a user's matplotlibrc asking for one would otherwise bring it back)
    with matplotlib.rc_context({"figure.autolayout": False,
                                "figure.constrained_layout.use": False}):
        figure.set_layout_engine(None)
    # zlib level 3: the same pixels, files within a few per cent of level 6, in half the time
    figure.savefig(png_path, dpi=dpi, format="png", facecolor="white", metadata=metadata,
                   bbox_inches=box, pil_kwargs=dict(compress_level=3))


# --- the maps command line ------------------------------------------------------------------

def parse_range(text):
    try:
        low, high = (float(v) for v in text.split(","))
    except ValueError:
        raise Refusal(f"--range {text}: give LOW,HIGH, e.g. 0,120") from None
    if not (math.isfinite(low) and math.isfinite(high) and low < high):
        raise Refusal(f"--range {text}: LOW must be below HIGH")
    return low, high


def parse_arguments(argv):
    parser = OneLineParser(
        prog="maps.py",
        description="Draw PNG maps of the GeoTIFFs that export_outputs.py wrote (one per output "
                    "file; cell_classes.tif beside them tells sea from missing land data).")
    parser.add_argument("tifs", nargs="+", metavar="TIF", help="GeoTIFFs of outputs, or a "
                        "directory of them (the exporter's gis/ directory)")
    parser.add_argument("--out", help="directory for the PNGs (default: beside each GeoTIFF)")
    parser.add_argument("--title", help="title instead of quantity, species, disease and area")
    parser.add_argument("--label", help="the area's name in the title (default: from the "
                        "GeoTIFF's metadata, else the area's code)")
    parser.add_argument("--range", help="LOW,HIGH of the colour scale (default: from the data)")
    parser.add_argument("--dpi", type=int, default=DEFAULT_OPTIONS["dpi"],
                        help="dots per inch (default %(default)s)")
    parser.add_argument("--months", help="months of a monthly output, e.g. 6-9 or 1,4,7")
    parser.add_argument("--cmap", help="a matplotlib colour map, e.g. magma")
    parser.add_argument("--continent", choices=CONTINENTS,
                        help="the continent in the titles (default: from the GeoTIFF's "
                        "metadata, if the run left a record)")
    parser.add_argument("--no-borders", action="store_true",
                        help="no country borders or coastlines")
    args = parser.parse_args(argv)
    if not 20 <= args.dpi <= 1200:
        raise Refusal(f"--dpi {args.dpi}: give 20 to 1200")
    if args.cmap and args.cmap not in plt.colormaps():
        raise Refusal(f"--cmap {args.cmap}: not a matplotlib colour map (e.g. viridis, magma)")
    return args


def expand(paths):
    found = []
    for path in paths:
        if os.path.isdir(path):
            # hidden names are files a tool is staging (or a killed one left), not outputs
            found += sorted(os.path.join(path, name) for name in os.listdir(path)
                            if name.endswith(".tif") and name != "cell_classes.tif"
                            and not name.startswith("."))
        elif os.path.isfile(path):
            found.append(path)
        else:
            raise Refusal(f"{path}: no such file or directory")
    if not found:
        raise Refusal(f"{' '.join(paths)}: holds no GeoTIFF of an output")
    return found


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    import_or_exit("osgeo")
    options = dict(DEFAULT_OPTIONS, title=args.title, label=args.label, dpi=args.dpi,
                   cmap=args.cmap, borders=not args.no_borders, continent=args.continent,
                   range=parse_range(args.range) if args.range else None,
                   months=parse_months(args.months) if args.months else None)
    jobs = []
    for tif in expand(args.tifs):
        quantity, disease = quantity_of(tif)
        classes = os.path.join(os.path.dirname(tif), "cell_classes.tif")
        out_dir = args.out or os.path.dirname(tif) or "."
        png = os.path.join(out_dir, os.path.splitext(os.path.basename(tif))[0] + ".png")
        jobs.append((png, tif, classes if os.path.isfile(classes) else None, quantity, disease))
    try:
        with staged_files() as staged:
            if args.out:
                os.makedirs(args.out, exist_ok=True)
            read = {}  # the outlines of each grid, read once for all its maps
            for png, tif, classes, quantity, disease in jobs:
                header = Raster(tif, 1, 1)
                bound_cache_for(header)
                metadata = header.metadata
                context = dict(species=metadata.get("species"), area=metadata.get("area"),
                               disease=disease, label=metadata.get("area_label"),
                               continent=metadata.get("continent"))
                given = options
                if options["borders"]:
                    grid = (header.west, header.east, header.south, header.north,
                            header.crs.ExportToWkt() if header.crs is not None else None)
                    if grid not in read:
                        read[grid] = raster_outlines(header)
                    given = dict(options, outlines=read[grid])
                draw(staged.path_for(png), tif, classes, quantity, context, given)
            staged.commit()
    except OSError as failure:
        raise Refusal(f"cannot write the maps: {failure}") from None
    for png, *_ in jobs:
        print(png)


if __name__ == "__main__":
    run_tool(main)
