#!/usr/bin/python3
"""An interactive web map of a run's outputs: one self-contained directory (index.html,
Leaflet, the values and the borders as script files) that opens from disk with no network.
The page colours the cells itself from the values, so the value under the pointer is the
output's own number, and the colours are those of the PNG maps."""

import base64
import gzip
import json
import math
import os
import re
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import (COMPLETE, DISEASE_NAMES, GRID_FILE, INCOMPLETE, MONTHS,  # noqa: E402
                       NO_CELL, QUANTITIES, SPECIES_NAMES, quantity_of, read_grid_file,
                       read_locks)
from gis_common import (LONLAT_EPSG, OneLineParser, Refusal, bound_gdal_cache,  # noqa: E402
                        check_geotransform, import_or_exit, run_tool)
from staging import recover_directory, replace_directory, staged_directory  # noqa: E402

np = import_or_exit("numpy")
import maps  # noqa: E402

LEAFLET_DIR = "/usr/share/javascript/leaflet"  # Debian's libjs-leaflet
ASSETS_DIR = os.path.join(os.path.dirname(os.path.abspath(__file__)), "webmap_assets")
# The largest grid the page holds at full resolution. Above it the grid is thinned to every
# k-th cell along both axes (k the smallest that fits), and the page says so: the values
# shown are then those of one cell in k x k.
MAX_CELLS = 1_200_000


class Layer:
    """One output GeoTIFF on the page's grid: its quantity, bands and colour scale."""

    def __init__(self, tif, quantity, disease, grid):
        self.base = os.path.splitext(os.path.basename(tif))[0]
        self.quantity, self.disease = quantity, disease
        self.bands = read_on_grid(tif, grid)
        scale = maps.Scale(quantity["scale"], self.bands, quantity["bar"])
        self.scale = scale
        # as the programs print them (a layer of zeros alone still shows "0.00"), or more
        # where the values need more
        self.decimals = max(quantity["decimals"], decimals_of(self.bands))

    def order(self):
        """The place of the layer in the layer switch: that of its kind in the catalogue."""
        return QUANTITIES.index(self.quantity)

    def manifest(self):
        scale = self.scale
        lut, steps = scale.colour_steps()
        title = self.quantity["title"]
        if self.disease:
            title += f" ({DISEASE_NAMES.get(self.disease, self.disease)})"
        return dict(
            id=self.base, title=title, short=short_name(self.quantity, self.disease),
            units=self.quantity["units"], bar=scale.label, monthly=self.quantity["monthly"],
            bands=len(self.bands), decimals=self.decimals,
            has_zero=bool((self.bands == 0).any()), has_nan=bool(np.isnan(self.bands).any()),
            scale=dict(extend=scale.extend, zero_apart=scale.zero_apart,
                       zero_label=scale.zero_label, lut=lut, steps=steps,
                       ticks=[[float(t), bar_position(scale, t)] for t in scale.ticks],
                       one=bar_position(scale, 1.0) if scale.mark_one else None))


def bar_position(scale, value):
    """Where a value sits along the colour bar, 0 to 1."""
    return min(1.0, max(0.0, float(scale.norm(value))))


def short_name(quantity, disease):
    return quantity["short"] + (f" ({DISEASE_NAMES.get(disease, disease)})" if disease else "")


def decimals_of(values):
    """The fewest decimals (0 to 9) that print every value as the run wrote it: the outputs
    hold fixed decimals, and a number parsed from d decimals prints back with d."""
    finite = np.unique(values[np.isfinite(values)])[:200_000]
    for decimals in range(10):
        if np.array_equal(np.round(finite, decimals), finite):
            return decimals
    return 9


class PageGrid:
    """The lon/lat grid the page draws: the outputs' grid, thinned when it is too large."""

    def __init__(self, tif, max_cells):
        from osgeo import gdal
        gdal.UseExceptions()
        dataset = open_lonlat(tif)
        x0, dx, rx, y0, ry, dy = dataset.GetGeoTransform()
        check_geotransform(tif, (x0, dx, rx, y0, ry, dy), "it cannot be mapped")
        if rx or ry:
            raise Refusal(f"{tif}: a rotated grid cannot be mapped")
        self.full_columns, self.full_rows = dataset.RasterXSize, dataset.RasterYSize
        cells = self.full_columns * self.full_rows
        self.factor = max(1, math.ceil(math.sqrt(cells / max_cells)))
        while (-(-self.full_columns // self.factor)) * (-(-self.full_rows // self.factor)) > max_cells:
            self.factor += 1
        self.columns = -(-self.full_columns // self.factor)
        self.rows = -(-self.full_rows // self.factor)
        self.west, self.north = x0, y0
        self.east, self.south = x0 + dx * self.full_columns, y0 + dy * self.full_rows
        self.dx = (self.east - self.west) / self.columns
        self.dy = (self.north - self.south) / self.rows
        self.full_dx, self.full_dy = dx, -dy
        self.geotransform = (x0, dx, rx, y0, ry, dy)

    def manifest(self):
        return dict(west=self.west, east=self.east, north=self.north, south=self.south,
                    columns=self.columns, rows=self.rows, dx=self.dx, dy=self.dy,
                    factor=self.factor, full_columns=self.full_columns,
                    full_rows=self.full_rows)


def open_lonlat(tif):
    """A GeoTIFF on a lon/lat grid: as it is, or warped there (nearest cell, so every value
    stays a cell's value) when the area was made on a projected reference."""
    from osgeo import gdal
    try:
        dataset = gdal.Open(tif)
    except RuntimeError as failure:
        raise Refusal(f"{tif}: cannot be read as a GeoTIFF: {failure}") from None
    crs = dataset.GetSpatialRef()
    if crs is None or crs.IsGeographic():
        return dataset
    return gdal.Warp("", dataset, format="MEM", dstSRS=f"EPSG:{LONLAT_EPSG}", resampleAlg="near",
                     dstNodata=float("nan") if dataset.GetRasterBand(1).DataType >= 6 else 0)


def read_on_grid(tif, grid):
    """(bands, rows, columns) values on the page's grid; the nearest cell when thinned."""
    dataset = open_lonlat(tif)
    if (dataset.RasterXSize, dataset.RasterYSize) != (grid.full_columns, grid.full_rows):
        raise Refusal(f"{tif}: not on the grid of the other GeoTIFFs")
    bound_gdal_cache(dataset)
    data = dataset.ReadAsArray(buf_xsize=grid.columns, buf_ysize=grid.rows)
    return data.reshape(-1, grid.rows, grid.columns).astype(np.float64)


def packed(array, dtype, level=6):
    """Little-endian bytes, gzip-compressed, in base64: what the page decodes."""
    raw = np.ascontiguousarray(array, dtype=np.dtype(dtype).newbyteorder("<")).tobytes()
    return base64.b64encode(gzip.compress(raw, compresslevel=level, mtime=0)).decode("ascii")


def write_script(path, call, *args):
    with open(path, "w", encoding="ascii") as out:
        out.write(f"{call}({', '.join(json.dumps(a, separators=(',', ':')) for a in args)});\n")


def borders_geojson(grid):
    """The Natural Earth borders and coastlines around the grid, as GeoJSON, or None."""
    found = maps.outlines(grid.west, grid.south, grid.east, grid.north)
    if found is None:
        return None

    def collection(lines):
        features = [dict(type="Feature", properties={}, geometry=dict(
            type="LineString", coordinates=np.round(line, 4).tolist())) for line in lines]
        return dict(type="FeatureCollection", features=features)
    return dict(countries=collection(found["countries"]), land=collection(found["land"]))


def context_title(tif, label, continents=()):
    """Species, area and the continent of the run's regression (from its run records)."""
    metadata = maps.Raster(tif, 1, 1).metadata
    species = metadata.get("species")
    area = label or metadata.get("area_label") or (
        f"area {metadata['area']}" if metadata.get("area") else None)
    continent = ("continent " + " and ".join(continents)) if continents else None
    return ", ".join(part for part in (SPECIES_NAMES.get(species, species), area, continent)
                     if part)


BORDERS_CREDIT = "Borders and coastlines: Natural Earth"
# A web page cannot hatch a cell cheaply: missing land data is a pale violet there, a colour
# none of the colour maps holds near its light end.
WEB_MISSING = "#d9c3e6"

# The popup's values come from blocks of BLOCK_SIDE x BLOCK_SIDE cells, each a file of every
# band of every layer: a click loads one small file, not every month of every layer.
BLOCK_SIDE = 64


def write_cell_blocks(data_dir, layers, grid):
    """data/cells_<block row>_<block column>.js: for each layer in the manifest's order (then
    each extra), each of its bands, the block's cells row by row (float64)."""
    for top in range(0, grid.rows, BLOCK_SIDE):
        for left in range(0, grid.columns, BLOCK_SIDE):
            parts = [layer.bands[:, top:top + BLOCK_SIDE, left:left + BLOCK_SIDE].ravel()
                     for layer in layers]
            key = f"cells_{top // BLOCK_SIDE}_{left // BLOCK_SIDE}"
            write_script(os.path.join(data_dir, key + ".js"), "WEBMAP.receive", key,
                         packed(np.concatenate(parts), "f8", level=1))


# Classes a page draws in a colour of their own whatever the layer's value: those between the
# first (no climate data: the background) and the last (the simulated cells: their values).
APART_COLOURS = (WEB_MISSING, "#c9b99a", "#8f8f8f", "#9fb0c8")


def cell_classes(path):
    """The classes of cell_classes.tif as the page shows them: code, name and the colour of
    the cells drawn apart (None for the background and for the cells drawn by value). The
    names are those the file's metadata gives ("0 = ..., 1 = ..."), so that every class the
    exporter writes is shown."""
    from osgeo import gdal
    text = gdal.Open(path).GetMetadataItem("classes") or ""
    found = [(int(code), name.strip()) for code, name in
             re.findall(r"(\d+) = (.*?)(?=, \d+ = |$)", text)]
    if not found:
        found = [(NO_CELL, "no climate data"), (INCOMPLETE, "covariate or population missing"),
                 (COMPLETE, "complete data")]
    found.sort()
    last = found[-1][0]
    classes = []
    for place, (code, name) in enumerate(found):
        colour = None
        if 0 < place and code != last:
            # the PNG maps' colour where they draw the class apart too
            colour = (maps.APART[code][0] if code in maps.APART
                      else APART_COLOURS[min(place - 1, len(APART_COLOURS) - 1)])
        classes.append(dict(code=code, name=name, colour=colour))
    return classes


# The simulated cells on the class layer, where the value layers draw their values instead.
SIMULATED_COLOUR = "#7fbf7b"


class ClassLayer:
    """The cell classes as a layer of their own: each class in its colour, the first (no
    climate data) as the background. Its band holds the class codes, NaN for the first."""

    def __init__(self, codes, known):
        self.known = known
        self.base = "cell_classes_layer"
        self.bands = np.where(codes == known[0]["code"], np.nan, codes)[None].astype(np.float64)

    def manifest(self):
        top = max(c["code"] for c in self.known)
        colours = {c["code"]: c["colour"] or SIMULATED_COLOUR for c in self.known[1:]}
        return dict(
            id=self.base, title="Cell classes", short="Cell classes", units="1", bar="",
            monthly=False, bands=1, decimals=0, has_zero=False,
            has_nan=bool(np.isnan(self.bands).any()), categorical=True,
            names={str(c["code"]): c["name"] for c in self.known},
            scale=dict(extend="neither", zero_apart=False, zero_label=None, ticks=[], one=None,
                       lut=[colours.get(k, maps.BACKGROUND) for k in range(top + 1)],
                       steps=[k + 0.5 for k in range(top)]))


# What the page shows of a run record (ARBO_RUN_RECORD), in this order.
RECORD_FIELDS = ("program", "version", "disease", "continent", "iterations", "gsl_rng_type",
                 "gsl_rng_seed", "table", "threads", "cell_count", "status", "message",
                 "started", "seconds")


def run_records(run_dir, diseases):
    """The run records beside the outputs (<program>_<disease>_<continent>.run.json) of the
    layers' diseases, each as the fields the page shows; unreadable ones are said."""
    records = []
    if not run_dir or not os.path.isdir(run_dir):
        return records
    for name in sorted(os.listdir(run_dir)):
        parts = name[:-len(".run.json")].split("_") if name.endswith(".run.json") else []
        if len(parts) < 3 or parts[1] not in diseases:
            continue
        try:
            with open(os.path.join(run_dir, name), encoding="utf-8") as source:
                record = json.load(source)
            if not isinstance(record, dict):
                raise ValueError("not a JSON object")
        except (OSError, ValueError) as failure:
            print(f"note: {os.path.join(run_dir, name)}: not read ({failure}); the web map "
                  "shows no record of it", file=sys.stderr)
            continue
        records.append(dict(file=name, **{k: shown_field(record[k]) for k in RECORD_FIELDS
                                          if record.get(k) not in (None, "")}))
    return records


def shown_field(value):
    """A record's field as the page shows it: a file (path, size, checksum) by its path."""
    return value["path"] if isinstance(value, dict) and "path" in value else value


class Extra:
    """A per-cell value the popup shows beside the layers, placed on the page's grid: the
    population, or the probability of a season."""

    def __init__(self, key, short, values, decimals):
        self.key, self.short, self.bands = key, short, values[None]
        self.decimals = max(decimals, decimals_of(values))

    def manifest(self):
        return dict(id=self.key, short=self.short, decimals=self.decimals, bands=1)


def cell_extras(run_dir, diseases, grid):
    """The population of each cell (field 8 of the area's covariate file) and, where brinmoor
    wrote its distributions (brinmoor_<disease>_dist.txt), P(season > 0) (their first
    column), placed on the grid as the exporter places the outputs. The area's files are
    found from the run's directory ROOT/exp/SPECIES/AREA; without them (or on a grid that is
    not the GeoTIFFs') the popup goes without, and says so here."""
    run_dir = os.path.normpath(os.path.abspath(run_dir))
    area = os.path.basename(run_dir)
    exp = os.path.dirname(os.path.dirname(run_dir))
    root = os.path.dirname(exp)
    area_dir = os.path.join(root, "input_files", area)
    covariates = os.path.join(area_dir, f"lm_clim_covariates_{area}.csv")
    if os.path.basename(exp) != "exp" or not os.path.isfile(covariates):
        where = (f"{covariates} is absent" if os.path.basename(exp) == "exp" else
                 f"{run_dir} is not a run's directory ROOT/exp/SPECIES/AREA")
        print(f"note: {where}: the popup shows no population (give --run "
              "ROOT/exp/SPECIES/AREA)", file=sys.stderr)
        return []
    dists = [(d, os.path.join(run_dir, f"brinmoor_{d}_dist.txt")) for d in sorted(diseases)]
    dists = [(d, path) for d, path in dists if os.path.isfile(path)]
    import text_columns as tc
    from export_cells import Area
    from export_grid import Grid
    held = read_locks([path for _, path in dists])  # while they are read: no run rewrites them
    try:
        cells = Area(covariates, os.path.join(area_dir, f"wc_temp_{area}.csv"),
                     grid_file_of(area_dir, area) is None, [path for _, path in dists])
        placement = Grid(cells, covariates, grid_file_of(area_dir, area))
        if (placement.columns, placement.rows) != (grid.full_columns, grid.full_rows) or \
                not np.allclose(placement.geotransform, grid.geotransform, rtol=0, atol=1e-9):
            print(f"note: {covariates}: its cells are not on the GeoTIFFs' grid: the popup "
                  "shows no population", file=sys.stderr)
            return []
        extras = [Extra("population", "Population",
                        placed(line_column(tc, covariates, 8, 9), placement, grid), 0)]
        for disease, path in dists:
            probability = line_column(tc, path, 0, 18)
            if len(probability) != cells.cells:
                raise Refusal(f"{path}: has {len(probability)} lines but the area has "
                              f"{cells.cells} cells")
            extras.append(Extra(f"p_season_{disease}",
                                f"P(season > 0) ({DISEASE_NAMES.get(disease, disease)})",
                                placed(probability, placement, grid), 4))
        return extras
    except tc.TextFault as fault:
        raise Refusal(f"{fault.path} line {fault.number}: {fault.what}") from None
    finally:
        for fd in held:
            os.close(fd)


def grid_file_of(area_dir, area):
    return read_grid_file(os.path.join(area_dir, GRID_FILE.format(area=area)))


def line_column(tc, path, field, width):
    """Field `field` of every line of a file of at least `width` fields a line, as doubles
    parsed as the programs read them."""
    parts = []
    for number, block, lines in tc.chunks(path):
        line_width = block[:block.index(b"\n")].count(b"\t") + 1
        values = None
        if line_width >= width and tc.clean(block, lines, line_width):
            values = tc.parse_block(block, lines, line_width, tc.EXACT, usecols=[field])
        if values is None:
            values = tc.slow_rows(path, number, block, width, exact_width=False, columns=[field])
        parts.append(values[:, 0])
    return np.concatenate(parts) if parts else np.empty(0)


def placed(values, placement, grid):
    """One value per area line -> (rows, columns) on the page's grid, thinned as the
    GeoTIFFs are read (GDAL's nearest cell)."""
    from osgeo import gdal
    from export_grid import placed_blocks
    full = gdal.GetDriverByName("MEM").Create("", placement.columns, placement.rows, 1,
                                              gdal.GDT_Float64)
    band = full.GetRasterBand(1)
    for top, block in placed_blocks(placement, [(1, values[:, None])], 1):
        band.WriteArray(block[0], 0, top)
    return full.ReadAsArray(buf_xsize=grid.columns, buf_ysize=grid.rows).astype(np.float64)


def continents_of(records):
    found = []
    for record in records:
        if isinstance(record.get("continent"), str) and record["continent"] not in found:
            found.append(record["continent"])
    return found


def build(out_dir, tifs, classes, title, max_cells, records=(), run_dir=None):
    """Writes the whole directory under a temporary name beside out_dir, then swaps it in."""
    if not os.path.isfile(os.path.join(LEAFLET_DIR, "leaflet.js")):
        raise Refusal(f"Leaflet is missing ({LEAFLET_DIR}/leaflet.js): install the Debian "
                      "package libjs-leaflet (bash scripts/install-deps.sh --maps)")
    check_replaceable(out_dir)
    grid = PageGrid(tifs[0], max_cells)
    layers = []
    for tif in tifs:
        quantity, disease = quantity_of(tif)
        layers.append(Layer(tif, quantity, disease, grid))
    layers.sort(key=Layer.order)
    extras = cell_extras(run_dir, {layer.disease for layer in layers
                                   if layer.quantity["scale"] == "season"} - {None}, grid) \
        if run_dir else []
    staging = staged_directory(out_dir)
    try:
        data_dir = os.path.join(staging, "data")
        os.makedirs(data_dir)
        known = None
        if classes is not None:
            values = read_on_grid(classes, grid)[0]
            write_script(os.path.join(data_dir, "cell_classes.js"), "WEBMAP.receive",
                         "cell_classes", packed(values, "u1"))
            known = cell_classes(classes)
            for known_class in known:
                known_class["cells"] = int(np.count_nonzero(values == known_class["code"]))
            layers = layers + [ClassLayer(values, known)]
        for layer in layers:
            for band, values in enumerate(layer.bands):
                write_script(os.path.join(data_dir, f"{layer.base}_{band}.js"), "WEBMAP.receive",
                             f"{layer.base}_{band}", packed(values, "f8"))
        write_cell_blocks(data_dir, layers + extras, grid)
        borders = borders_geojson(grid)
        write_script(os.path.join(data_dir, "borders.js"), "WEBMAP.setBorders", borders)
        manifest = dict(title=title, grid=grid.manifest(), block_side=BLOCK_SIDE,
                        classes=known,
                        records=list(records), credit=BORDERS_CREDIT if borders else None,
                        months=list(MONTHS), layers=[layer.manifest() for layer in layers],
                        extras=[extra.manifest() for extra in extras],
                        colours=dict(zero=maps.ZERO_COLOUR, missing=WEB_MISSING,
                                     background=maps.BACKGROUND, border=maps.BORDER_COLOUR,
                                     coast=maps.COAST_COLOUR))
        write_script(os.path.join(data_dir, "manifest.js"), "WEBMAP.setManifest", manifest)
        shutil.copytree(LEAFLET_DIR, os.path.join(staging, "leaflet"),
                        ignore=shutil.ignore_patterns("*.gz", "*.brotli", "*.map", "*esm*"))
        for name in os.listdir(ASSETS_DIR):
            shutil.copy(os.path.join(ASSETS_DIR, name), os.path.join(staging, name))
        for root, dirs, files in os.walk(staging):
            for name in dirs:
                os.chmod(os.path.join(root, name), 0o755)
            for name in files:
                os.chmod(os.path.join(root, name), 0o644)
        swap_in(staging, out_dir)
    except BaseException:
        shutil.rmtree(staging, ignore_errors=True)
        raise
    return os.path.join(out_dir, "index.html")


def check_replaceable(out_dir):
    """Only an older web map, or an empty directory, is replaced."""
    if os.path.lexists(out_dir):
        is_webmap = os.path.isfile(os.path.join(out_dir, "data", "manifest.js"))
        if not os.path.isdir(out_dir) or (os.listdir(out_dir) and not is_webmap):
            raise Refusal(f"{out_dir}: exists and is not a web map of this tool; give another "
                          "--out or remove it")


def swap_in(staging, out_dir):
    """Swaps the new directory in for an older web map (or none)."""
    check_replaceable(out_dir)
    os.chmod(staging, 0o755)
    replace_directory(staging, out_dir)


def main():
    parser = OneLineParser(
        prog="webmap.py",
        description="Write an interactive web map (a directory with index.html) of the "
                    "GeoTIFFs that export_outputs.py wrote into GIS_DIR.")
    parser.add_argument("gis_dir", metavar="GIS_DIR", help="the exporter's directory of GeoTIFFs")
    parser.add_argument("--out", help="the web map's directory (default: GIS_DIR/webmap)")
    parser.add_argument("--label", help="the area's name in the title")
    parser.add_argument("--max-cells", type=int, default=MAX_CELLS,
                        help="largest grid drawn at full resolution (default %(default)s)")
    parser.add_argument("--run", metavar="RUN_DIR",
                        help="the run's outputs, ROOT/exp/SPECIES/AREA: its run records "
                             "(*.run.json) for the title, its area's population and its "
                             "distributions for the popup (default: GIS_DIR's parent, where "
                             "export_outputs.py places GIS_DIR)")
    args = parser.parse_args()
    import_or_exit("osgeo")
    if args.max_cells < 1:
        raise Refusal("--max-cells must be at least 1")
    if not os.path.isdir(args.gis_dir):
        raise Refusal(f"{args.gis_dir}: no such directory")
    out_dir = args.out or os.path.join(args.gis_dir, "webmap")
    try:
        # first of all: a refusal below leaves the map a killed run had moved aside in place
        recover_directory(out_dir)
    except OSError as failure:
        raise Refusal(f"cannot write the web map: {failure}") from None
    tifs = maps.expand([args.gis_dir])
    tifs = [t for t in tifs if quantity_or_none(t)]
    if not tifs:
        raise Refusal(f"{args.gis_dir}: holds no GeoTIFF of a run's output (export_outputs.py "
                      "--formats tif writes them)")
    classes = os.path.join(args.gis_dir, "cell_classes.tif")
    run_dir = args.run or os.path.dirname(os.path.abspath(args.gis_dir))
    if args.run and not os.path.isdir(args.run):
        raise Refusal(f"--run {args.run}: no such directory")
    records = run_records(run_dir, {quantity_or_none(t)[1] for t in tifs} - {None})
    title = context_title(tifs[0], args.label, continents_of(records))
    try:
        index = build(out_dir, tifs, classes if os.path.isfile(classes) else None, title,
                      args.max_cells, records, run_dir)
    except OSError as failure:
        raise Refusal(f"cannot write the web map: {failure}") from None
    print(index)


def quantity_or_none(tif):
    try:
        return quantity_of(tif)
    except Refusal:
        return None


if __name__ == "__main__":
    run_tool(main)
