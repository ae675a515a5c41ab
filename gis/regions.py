#!/usr/bin/python3
"""Makes the regions file of an area (ARBO_REGIONS of brinmoor): one line per area cell, the
number of the region its centre lies in, or an empty line for a cell in no region; and the
names file beside it, "number<TAB>name" per region that holds a cell. Regions are Natural
Earth's countries (npm's world-atlas) or the polygons of any file GDAL reads, a field
naming the region."""

import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import GRID_FILE, read_grid_file  # noqa: E402
from gis_common import OneLineParser, Refusal, import_or_exit, run_tool  # noqa: E402
from staging import staged_files  # noqa: E402
from workers import give_back_memory  # noqa: E402

np = import_or_exit("numpy")

MAX_REGIONS = 65536  # region numbers are 0..65535
NO_REGION = -1
NATURAL_EARTH_FIELD = "name"


def regions_path(root, area):
    """Where an area's regions file lives by default, beside its other files."""
    return os.path.join(root, "input_files", area, f"regions_{area}.txt")


def names_path(regions):
    """The names file of a regions file: regions_X.txt -> regions_X_names.tsv."""
    stem = regions[:-4] if regions.endswith(".txt") else regions
    return stem + "_names.tsv"


def area_cells(root, area):
    """The area's grid and, per covariate line, the flat index of its cell on that grid, or
    None when line k is cell k (the area was made on the grid of its grid file). Only the
    covariate file is read, and its positions are kept only without a grid file (read again
    should the grid file not fit the area): at 10^7 cells they are 160 MB, and the
    temperatures a 1.7 GB scan."""
    from export_cells import Area
    from export_grid import Grid
    area_dir = os.path.join(root, "input_files", area)
    covariates = os.path.join(area_dir, f"lm_clim_covariates_{area}.csv")
    grid_file = read_grid_file(os.path.join(area_dir, GRID_FILE.format(area=area)))
    grid = Grid(Area(covariates, None, grid_file is None, []), covariates, grid_file)
    return grid, grid.flat


def natural_earth_file():
    import maps
    path = os.path.join(maps.world_atlas_dir(), "countries-10m.json")
    if not os.path.isfile(path):
        raise Refusal(f"no Natural Earth countries at {path} (npm's world-atlas: bash "
                      "scripts/install-deps.sh --maps installs it); or give --polygons FILE")
    return path


def lonlat_crs():
    from osgeo import osr
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return crs


def read_polygons(path, field, layer_name, grid):
    """The polygons of a vector file as an in-memory layer in the grid's CRS, with each
    feature's region number in the field "region", and the names by number. A region is a
    distinct value of `field`, numbered in the order the file first gives it."""
    from osgeo import ogr, osr
    ogr.UseExceptions()
    try:
        source = ogr.Open(path)
    except RuntimeError as failure:
        raise Refusal(f"{path}: cannot be read as a vector file: {failure}") from None
    layer = source.GetLayerByName(layer_name) if layer_name else source.GetLayer(0)
    if layer is None:
        raise Refusal(f"{path}: has no layer {layer_name}")
    definition = layer.GetLayerDefn()
    fields = [definition.GetFieldDefn(i).GetName() for i in range(definition.GetFieldCount())]
    if field not in fields:
        raise Refusal(f"{path}: has no field '{field}' (its fields: {', '.join(fields) or 'none'}); "
                      "give --field NAME")
    target = osr.SpatialReference()
    target.ImportFromWkt(grid.crs_wkt)
    target.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    given = layer.GetSpatialRef()
    if given is None:  # Natural Earth's TopoJSON says nothing: longitude and latitude
        given = lonlat_crs()
    given = given.Clone()
    given.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    transform = None if given.IsSame(target) else osr.CoordinateTransformation(given, target)
    memory = ogr.GetDriverByName("Memory").CreateDataSource("regions")
    out = memory.CreateLayer("regions", srs=target, geom_type=ogr.wkbUnknown)
    out.CreateField(ogr.FieldDefn("region", ogr.OFTInteger))
    numbers, names = {}, []
    for feature in layer:
        name = feature.GetField(field)
        geometry = feature.GetGeometryRef()
        if name is None or geometry is None:
            continue
        name = str(name).strip()
        if name not in numbers:
            if len(names) == MAX_REGIONS:
                raise Refusal(f"{path}: field '{field}' has more than {MAX_REGIONS} distinct "
                              "values; regions are numbered 0 to 65535")
            numbers[name] = len(names)
            names.append(name)
        geometry = geometry.Clone()
        if transform is not None:
            geometry.Transform(transform)
        copy = ogr.Feature(out.GetLayerDefn())
        copy.SetField("region", numbers[name])
        copy.SetGeometry(geometry)
        out.CreateFeature(copy)
    if not names:
        raise Refusal(f"{path}: no feature has both a geometry and a value of '{field}'")
    return memory, out, names


def burn(grid, layer, all_touched):
    """(rows, columns) region numbers of the grid's cells, NO_REGION outside every polygon;
    where polygons overlap, the later feature's number."""
    from osgeo import gdal
    gdal.UseExceptions()
    raster = gdal.GetDriverByName("MEM").Create("", grid.columns, grid.rows, 1, gdal.GDT_Int32)
    raster.SetGeoTransform(grid.geotransform)
    raster.SetProjection(grid.crs_wkt)
    band = raster.GetRasterBand(1)
    band.Fill(NO_REGION)
    options = ["ATTRIBUTE=region"] + (["ALL_TOUCHED=TRUE"] if all_touched else [])
    gdal.RasterizeLayer(raster, [1], layer, options=options)
    return band.ReadAsArray()


def cell_regions(grid, flat, layer):
    """The region of each area cell (`flat`: its cell on the grid, None for line k at cell
    k): that of the polygon holding its centre; a cell whose centre lies outside every
    polygon but which a polygon touches (a coastal cell whose centre is at sea) takes the
    region of a polygon it touches."""
    by_centre = burn(grid, layer, False).ravel()
    regions = by_centre if flat is None else by_centre[flat]
    del by_centre
    outside = np.flatnonzero(regions == NO_REGION)
    if len(outside):
        touched = burn(grid, layer, True).ravel()
        regions[outside] = touched[outside if flat is None else flat[outside]]
    return regions


def write_files(staged, path, regions, names):
    """The regions file (a line per cell) and the names of the regions that hold a cell."""
    words = [str(n).encode("ascii") for n in range(len(names))] + [b""]
    with open(staged.path_for(path), "wb") as out:
        step = 1 << 20
        for first in range(0, len(regions), step):
            out.write(b"\n".join([words[r] for r in regions[first:first + step].tolist()]) + b"\n")
    held = np.unique(regions[regions != NO_REGION])
    with open(staged.path_for(names_path(path)), "w", encoding="utf-8") as out:
        for number in held:
            out.write(f"{number}\t{names[number]}\n")
    return held


def read_names(path):
    """Region number -> name from a names file; {} when the file is absent."""
    if not os.path.isfile(path):
        return {}
    names = {}
    with open(path, encoding="utf-8") as source:
        for number, line in enumerate(source, 1):
            number_text, tab, name = line.rstrip("\n").partition("\t")
            if not tab or not number_text.isdigit():
                raise Refusal(f"{path} line {number}: not 'number<TAB>name'")
            names[int(number_text)] = name
    return names


def parse_arguments(argv):
    parser = OneLineParser(
        prog="regions.py",
        description="Write the regions file of an area (for brinmoor's ARBO_REGIONS): one line "
                    "per cell of the area's covariate file, the number of the region holding the "
                    "cell's centre (or empty), and the names file of the numbers beside it.")
    parser.add_argument("--root", default=".", help="project directory holding input_files/ "
                        "(default: the current directory)")
    parser.add_argument("--area", required=True)
    parser.add_argument("--polygons", help="a vector file GDAL reads (GeoPackage, shapefile, "
                        "GeoJSON, ...); default: Natural Earth's countries (1:10m)")
    parser.add_argument("--field", help="the field naming a feature's region (default 'name', "
                        "the countries' English names)")
    parser.add_argument("--layer", help="the layer of --polygons (default: its first)")
    parser.add_argument("--out", help="the regions file (default: "
                        "ROOT/input_files/AREA/regions_AREA.txt); the names go beside it, "
                        "in *_names.tsv")
    return parser.parse_args(argv)


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    import_or_exit("osgeo")
    if args.polygons and not os.path.isfile(args.polygons):
        raise Refusal(f"{args.polygons}: no such file")
    path = args.polygons or natural_earth_file()
    layer_name = args.layer or (None if args.polygons else "countries")
    grid, flat = area_cells(args.root, args.area)
    memory, layer, names = read_polygons(path, args.field or NATURAL_EARTH_FIELD, layer_name, grid)
    # reading Natural Earth's TopoJSON leaves 130 MB freed but held by the C library
    give_back_memory()
    regions = cell_regions(grid, flat, layer)
    memory = None
    out = args.out or regions_path(args.root, args.area)
    try:
        with staged_files() as staged:
            held = write_files(staged, out, regions, names)
            staged.commit()
    except OSError as failure:
        raise Refusal(f"cannot write {out}: {failure.strerror or failure}") from None
    outside = int(np.count_nonzero(regions == NO_REGION))
    print(out)
    print(names_path(out))
    print(f"{len(regions)} cells: {len(regions) - outside} in {len(held)} regions, {outside} in "
          "none", file=sys.stderr)


if __name__ == "__main__":
    run_tool(main)
