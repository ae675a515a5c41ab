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
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import DISEASE_NAMES, MONTHS, QUANTITIES, SPECIES_NAMES, quantity_of  # noqa: E402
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
        scale, norm = self.scale, self.scale.norm
        kind = ("log" if isinstance(norm, maps.colors.LogNorm) else "twoslope"
                if isinstance(norm, maps.colors.TwoSlopeNorm) else "linear")
        lut = scale.colour_map()(np.linspace(0, 1, 256))
        title = self.quantity["title"]
        if self.disease:
            title += f" ({DISEASE_NAMES.get(self.disease, self.disease)})"
        return dict(
            id=self.base, title=title, short=short_name(self.quantity, self.disease),
            units=self.quantity["units"], bar=scale.label, monthly=self.quantity["monthly"],
            bands=len(self.bands), decimals=self.decimals,
            has_zero=bool((self.bands == 0).any()), has_nan=bool(np.isnan(self.bands).any()),
            scale=dict(kind=kind, vmin=float(norm.vmin), vmax=float(norm.vmax),
                       vcenter=float(getattr(norm, "vcenter", 0.0)), extend=scale.extend,
                       ticks=[float(t) for t in scale.ticks], mark_one=scale.mark_one,
                       zero_apart=scale.zero_apart, zero_label=scale.zero_label,
                       lut=[maps.colors.to_hex(c) for c in lut]))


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


def packed(array, dtype):
    """Little-endian bytes, gzip-compressed, in base64: what the page decodes."""
    raw = np.ascontiguousarray(array, dtype=np.dtype(dtype).newbyteorder("<")).tobytes()
    return base64.b64encode(gzip.compress(raw, compresslevel=6, mtime=0)).decode("ascii")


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


def context_title(tif, label):
    metadata = maps.Raster(tif, 1, 1).metadata
    species = metadata.get("species")
    area = label or metadata.get("area_label") or (
        f"area {metadata['area']}" if metadata.get("area") else None)
    return ", ".join(part for part in (SPECIES_NAMES.get(species, species), area) if part)


def build(out_dir, tifs, classes, title, max_cells):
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
    staging = staged_directory(out_dir)
    try:
        data_dir = os.path.join(staging, "data")
        os.makedirs(data_dir)
        for layer in layers:
            for band, values in enumerate(layer.bands):
                write_script(os.path.join(data_dir, f"{layer.base}_{band}.js"), "WEBMAP.receive",
                             f"{layer.base}_{band}", packed(values, "f8"))
        if classes is not None:
            values = read_on_grid(classes, grid)[0]
            write_script(os.path.join(data_dir, "cell_classes.js"), "WEBMAP.receive",
                         "cell_classes", packed(values, "u1"))
        borders = borders_geojson(grid)
        write_script(os.path.join(data_dir, "borders.js"), "WEBMAP.setBorders", borders)
        manifest = dict(title=title, grid=grid.manifest(), classes=classes is not None,
                        months=list(MONTHS), layers=[layer.manifest() for layer in layers],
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


# A web page cannot hatch a cell cheaply: missing land data is a pale violet there, a colour
# none of the colour maps holds near its light end.
WEB_MISSING = "#d9c3e6"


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
    title = context_title(tifs[0], args.label)
    try:
        index = build(out_dir, tifs, classes if os.path.isfile(classes) else None, title,
                      args.max_cells)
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
