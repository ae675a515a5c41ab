#!/usr/bin/python3
"""Compares runs on one grid from the exporter's GeoTIFFs (RUN/gis/): difference maps B - A of
the season length, the monthly R0 and the density on a scale centred on 0; for several runs
(climate models, say) the mean, the range and the agreement (share of runs with a season);
the larger of two species' values ("either species"); each run's own maps on one common
scale; and the change of the population at risk per region. GeoTIFF and PNG, CSV and
Markdown."""

import os
import sys
from concurrent.futures import ThreadPoolExecutor
from functools import partial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import DISEASES  # noqa: E402
from gis_common import OneLineParser, Refusal, import_or_exit, run_tool  # noqa: E402
from staging import StagedFiles  # noqa: E402

np = import_or_exit("numpy")
import at_risk  # noqa: E402
import runs  # noqa: E402

# The run outputs compared: the exporter's GeoTIFF name, the map's scale kind, its words.
QUANTITIES = (
    dict(base="brinmoor_{d}", kind="season", monthly=False, what="mean season length",
         units="days"),
    dict(base="R0_{d}", kind="r0", monthly=True, what="mean R0 on the first day of each month",
         units="R0"),
    dict(base="density", kind="log", monthly=True,
         what="mean vector density on the first day of each month", units="vectors per grid cell"),
)


# Child processes of the comparison: each product's values, then its map and its kept
# GeoTIFF, beside the parse of the runs' columns for the tables at risk. A value or parse
# task holds some 35 MB (a block of rows of each input, a 2 MB block of text, GDAL's cache)
# beside the parent, which gathers a run's columns (0.16 GB at 10^7 cells) and makes its
# table at risk as soon as they are in.
WORKERS = 8

# Megabytes the maps and compressions running at once may hold by their estimates. A map
# holds about as much at 10^7 cells as at 10^6 (it reads a decimated grid; 0.12-0.18 GB
# measured for twelve panels); a compression about 0.15 GB at 10^6 cells and 0.15-0.25 GB
# at 10^7 for twelve bands, of which its estimate is the growth with the cells: at 10^6
# cells everything runs at once, at 10^7 the compressions wait for the maps. The whole
# tree, the parent and the small tasks included, then stays under 1 GB (0.8-0.9 GB
# measured at both sizes).
HEAVY_MEGABYTES = 450


def map_megabytes(bands):
    return 150 if bands > 1 else 80


def compression_megabytes(cells, bands):
    return 1 + cells * bands // 600000


# GDAL's threads decompressing the strips of an input band read at once (in the children
# only: the parent starts no GDAL thread pool, which a forked child could not use).
READ_THREADS = 4


class Grid:
    """The size, geotransform and CRS of a GeoTIFF."""

    def __init__(self, path):
        from osgeo import gdal, osr
        dataset = gdal.Open(path)
        self.size = (dataset.RasterXSize, dataset.RasterYSize)
        self.transform = dataset.GetGeoTransform()
        self.crs = osr.SpatialReference()
        self.crs.ImportFromWkt(dataset.GetProjection() or "")
        self.bands = dataset.RasterCount

    def same(self, other):
        scale = max(abs(self.transform[1]), abs(self.transform[5]))
        return (self.size == other.size and bool(self.crs.IsSame(other.crs))
                and np.allclose(self.transform, other.transform, rtol=0, atol=scale * 1e-6))

    def words(self):
        t = self.transform
        return f"{self.size[0]} x {self.size[1]} cells of {abs(t[1]):g} from {t[0]:g}, {t[3]:g}"


def tif_of(run, quantity):
    return run.tif(quantity["base"])


def check_one_grid(run_list):
    """The runs' one Grid; refuses runs whose GeoTIFFs are on different grids, in one
    line."""
    first = None
    for run in run_list:
        path = run.tif("brinmoor_{d}")
        if not os.path.isfile(path):
            raise Refusal(f"{path}: no such file (write the run's GeoTIFFs first: "
                          f"export_outputs.py --root {run.root} --area {run.area} --species "
                          f"{run.species} --formats tif)")
        grid = Grid(path)
        if first is None:
            first = (run, grid)
        elif not grid.same(first[1]):
            raise Refusal(f"{run.dir} is on another grid ({grid.words()}) than {first[0].dir} "
                          f"({first[1].words()}): runs are compared on one grid only")
    return first[1]


def read_band(path, band):
    from osgeo import gdal
    dataset = gdal.Open(path)
    return np.asarray(dataset.GetRasterBand(band + 1).ReadAsArray(), dtype=np.float64)




# Cells of one band read and computed at a time (a block of whole rows): a product's task
# then holds a few blocks per input whatever the grid's size.
BLOCK_CELLS = 1 << 20


def row_blocks(columns, rows):
    """(first row, rows) of the blocks a band of the grid is computed in."""
    step = max(1, BLOCK_CELLS // max(1, columns))
    return [(row, min(step, rows - row)) for row in range(0, rows, step)]


# Bands of a product computed by one task: the twelve months in three tasks side by side.
BANDS_A_TASK = 4

# Up to this many cells a product's bands are computed in groups side by side, and the
# tables at risk are made in a thread beside the batch. On a larger grid both would take
# the tree past 1 GB (at 10^7 cells a table holds about 0.4 GB in the parent, which the
# maps would then run beside: 1.2 GB measured): a task computes all of a product's bands,
# the tables are made in the batch's loop, and the maps wait for the columns.
SIDE_BY_SIDE_CELLS = 4_000_000


def band_groups(bands, cells):
    """The 0-based bands of each task of a product's values."""
    size = BANDS_A_TASK if cells <= SIDE_BY_SIDE_CELLS else bands
    return [list(range(k, min(k + size, bands))) for k in range(0, bands, size)]


class InPlace:
    """An executor that runs what it is given at once, in the caller's thread."""

    def submit(self, function):
        from concurrent.futures import Future
        done = Future()
        try:
            done.set_result(function())
        except BaseException as failure:  # given back by done.result(), as a thread's
            done.set_exception(failure)
        return done

    def shutdown(self, cancel_futures=False):
        pass


def write_bands(paths, like, inputs, bands, operation):
    """Uncompressed one-band Float64 GeoTIFFs on the grid of `like`, paths[k] holding
    operation(each input's band bands[k]), computed a block of rows at a time in memory (the
    operations are per cell). Returns the extremes of all their values (extremes_of), which
    the product's map takes."""
    from osgeo import gdal
    from extremes import extremes_of
    found = extremes_of([])
    source = gdal.Open(like)
    columns, rows = source.RasterXSize, source.RasterYSize
    opened = [gdal.OpenEx(path_in, gdal.OF_RASTER, open_options=[f"NUM_THREADS={READ_THREADS}"])
              for path_in in inputs]
    for path, index in zip(paths, bands):
        dataset = gdal.GetDriverByName("GTiff").Create(path, columns, rows, 1, gdal.GDT_Float64,
                                                       ["BIGTIFF=IF_SAFER"])
        dataset.SetGeoTransform(source.GetGeoTransform())
        dataset.SetProjection(source.GetProjection())
        band = dataset.GetRasterBand(1)
        sources = [input_set.GetRasterBand(index + 1) for input_set in opened]
        for row, count in row_blocks(columns, rows):
            values = [np.asarray(source_band.ReadAsArray(0, row, columns, count),
                                 dtype=np.float64) for source_band in sources]
            block = operation(values)
            extremes_of([block], found)
            band.WriteArray(block, 0, row)
        dataset.FlushCache()
        dataset = None
    return found


def stack(path, band_paths, like, metadata, names, extremes_path, group_files):
    """The product's values as one dataset: a VRT of its one-band files on the grid of
    `like` (its geotransform as it is, which the VRT's own from the files' extents could
    miss by a bit), with the product's metadata and band names, which the map and the kept
    GeoTIFF read; beside it the extremes of all its values, from those of its tasks."""
    from osgeo import gdal
    source = gdal.Open(like)
    dataset = gdal.BuildVRT(path, band_paths, separate=True)
    dataset.SetGeoTransform(source.GetGeoTransform())
    dataset.SetMetadata(metadata)
    for index, name in enumerate(names):
        band = dataset.GetRasterBand(index + 1)
        band.SetNoDataValue(float("nan"))
        band.SetDescription(name)
    dataset.FlushCache()
    dataset = None
    parts = [from_file(group) for group in group_files]
    found = dict(top=max(p["top"] for p in parts), bottom=min(p["bottom"] for p in parts),
                 low=min(p["low"] for p in parts))
    with open(extremes_path, "wb") as out:
        import pickle
        pickle.dump(found, out, protocol=pickle.HIGHEST_PROTOCOL)


def values_tasks(batch, plan, like, staged, cells):
    """Adds the tasks of a product's values to the batch (its bands in groups, side by
    side, then their stack); returns the index of the stack, which its map and its kept
    GeoTIFF wait for."""
    names = band_names(plan["quantity"]) if plan["kind"] != "agreement" else ["share of runs"]
    stem = plan["stem"]
    band_paths = [os.path.abspath(staged.scratch_path(f"{stem}.band{k + 1}.tif"))
                  for k in range(plan["bands"])]
    groups, group_files = [], []
    for bands in band_groups(plan["bands"], cells):
        group_files.append(staged.scratch_path(f"{stem}.extremes{bands[0] + 1}"))
        groups.append(batch.add(partial(
            into_file, group_files[-1], write_bands, [band_paths[k] for k in bands], like,
            plan["inputs"], bands, plan["operation"]), rank=-plan["bands"]))
    return batch.add(partial(stack, plan["scratch"], band_paths, like, plan["metadata"], names,
                             plan["extremes"], group_files), after=groups, rank=-plan["bands"])


def into_file(path, function, *args):
    """Runs function(*args) and keeps its result in a file, for the tasks after it (in
    other processes) to load."""
    import pickle
    with open(path, "wb") as out:
        pickle.dump(function(*args), out, protocol=pickle.HIGHEST_PROTOCOL)


def from_file(path):
    import pickle
    with open(path, "rb") as source:
        return pickle.load(source)


def draw_map(png, tif, classes, quantity, options, outlines_file, extremes_file=None):
    """maps.draw with the grid's outlines, and the extremes of every cell when given, from
    the files of the tasks that found them."""
    import maps
    options = dict(options, outlines=from_file(outlines_file))
    if extremes_file is not None:
        options["extremes"] = from_file(extremes_file)
    maps.draw(png, tif, classes, quantity, {}, options)


def compress(scratch, target):
    """The kept GeoTIFF: the scratch values, DEFLATE-compressed on four threads (in a child
    only: the parent starts no GDAL thread pool, which a forked child could not use)."""
    from osgeo import gdal
    gdal.Translate(target, scratch, format="GTiff", creationOptions=[
        "COMPRESS=DEFLATE", "PREDICTOR=3", "BIGTIFF=IF_SAFER", "TILED=YES", "NUM_THREADS=4"])


def band_names(quantity):
    from catalogue import MONTHS
    return list(MONTHS) if quantity["monthly"] else [quantity["what"]]



def difference(arrays):
    return arrays[1] - arrays[0]


def larger(arrays):
    a, b = arrays
    return np.where(np.isnan(a), b, np.where(np.isnan(b), a, np.fmax(a, b)))


def mean_of(arrays):
    stack = np.stack(arrays)
    with np.errstate(invalid="ignore"):
        return np.where(np.isnan(stack).any(axis=0), np.nan, stack.mean(axis=0))


def range_of(arrays):
    stack = np.stack(arrays)
    with np.errstate(invalid="ignore"):
        return np.where(np.isnan(stack).any(axis=0), np.nan, stack.max(axis=0) - stack.min(axis=0))


def agreement(arrays):
    stack = np.stack(arrays)
    with np.errstate(invalid="ignore"):
        return np.where(np.isnan(stack).any(axis=0), np.nan, (stack > 0).mean(axis=0))


class Product:
    """One map the comparison writes: its GeoTIFF (None for a run's own values) and PNG."""

    def __init__(self, name, title, tif, png):
        self.name, self.title, self.tif, self.png = name, title, tif, png



def map_quantity(quantity, kind, title, bar):
    return dict(file=quantity["base"] + ".txt", monthly=quantity["monthly"], scale=kind,
                bar=bar, title=title)


def label(run):
    return f"{run.species}, {run.disease}, area {run.area}"


def common_ranges(run_list, quantities):
    """Per quantity kind, one colour range for every run's map: the maps' own rules applied
    to the values of all runs together (read band by band, in full)."""
    from matplotlib.ticker import MaxNLocator
    ranges = {}
    for quantity in quantities:
        top, smallest, p99 = 0.0, np.inf, 0.0
        for run in run_list:
            path = tif_of(run, quantity)
            for band in range(12 if quantity["monthly"] else 1):
                values = read_band(path, band)
                finite = values[np.isfinite(values)]
                if finite.size:
                    top = max(top, float(finite.max()))
                    p99 = max(p99, float(np.percentile(finite, 99)))
                    positive = finite[finite > 0]
                    if positive.size:
                        smallest = min(smallest, float(positive.min()))
        kind = quantity["kind"]
        if kind == "season":
            high = float(MaxNLocator(6).tick_values(0, top)[-1]) if top > 0 else 10.0
            ranges[kind] = (0.0, high)
        elif kind == "r0":
            ranges[kind] = (0.0, max(2.0, p99 if p99 > 0 and top > 1.5 * p99 else top))
        else:
            high = top if top > 0 else 10.0
            low = smallest if np.isfinite(smallest) else high / 10
            ranges[kind] = (max(low, high * 1e-6), high) if low < high else (high / 10, high)
    return ranges


def plans_of(run_list, present, either, ensemble):
    """What the comparison computes: per product its name, title, scale, inputs and the
    operation on their bands."""
    first = run_list[0]
    plans = []

    def plan(name, quantity, kind, title, bar, inputs, operation, metadata):
        plans.append(dict(name=name, quantity=quantity, kind=kind, title=title, bar=bar,
                          inputs=inputs, operation=operation, metadata=metadata,
                          bands=12 if quantity["monthly"] and kind != "agreement" else 1))

    for index, run in enumerate(run_list[1:], 2):
        suffix = "" if len(run_list) == 2 else f"_run{index}"
        for quantity in present:
            base = quantity["base"].format(d=first.disease)
            plan(f"difference_{base}{suffix}", quantity, "difference",
                 f"Change of the {quantity['what']}: B - A\nB: {label(run)}; A: {label(first)}",
                 f"change, {quantity['units']} (B - A)",
                 [tif_of(first, quantity), tif_of(run, quantity)], difference,
                 dict(comparison="B - A", run_a=first.dir, run_b=run.dir))
    if either:
        if len(run_list) != 2 or run_list[0].species == run_list[1].species:
            raise Refusal("--either takes two runs of the two species (albopictus and aegypti)")
        for quantity in present:
            base = quantity["base"].format(d=first.disease)
            plan(f"either_species_{base}", quantity, quantity["kind"],
                 f"Either species: the larger {quantity['what']} of the two\n"
                 f"{run_list[0].species} and {run_list[1].species}, {first.disease}, "
                 f"area {first.area}", f"{quantity['units']}, the larger of the two species'",
                 [tif_of(r, quantity) for r in run_list], larger,
                 dict(comparison="larger of two species", runs=" ".join(r.dir for r in run_list)))
    if ensemble if ensemble is not None else len(run_list) >= 3:
        season = QUANTITIES[0]
        base = season["base"].format(d=first.disease)
        paths = [tif_of(r, season) for r in run_list]
        where = f"{len(run_list)} runs, {first.disease}, first {label(first)}"
        for name, kind, what, bar, operation in (
                ("mean", "season", "Mean over the runs of the mean season length", "days", mean_of),
                ("range", "spread", "Range over the runs of the mean season length (largest - "
                 "smallest)", "days", range_of),
                ("agreement", "agreement", "Agreement: share of the runs with an epidemic season",
                 "share of the runs with a mean season above 0 days", agreement)):
            plan(f"ensemble_{name}_{base}", season, kind, f"{what}\n{where}", bar, paths,
                 operation, dict(comparison=f"ensemble {name}",
                                 runs=" ".join(r.dir for r in run_list)))
    return plans


def table_or_reason(run, columns):
    """at_risk's table of a run from its columns already read, or why there is none;
    without its per-cell arrays, which the changes do not use (the season column among
    them: it is let go with the table's other work)."""
    try:
        table = at_risk.region_table(run, columns=columns)
    except Refusal as refusal:
        return str(refusal)
    table.region_of = table.season = None
    return table


def compare(run_list, out_dir, staged, either=False, ensemble=None, common_scale=False,
            dpi=100):
    """Writes every comparison product of the runs under staged names; returns the products
    (with final paths) and the changes of the population at risk. One batch of child
    processes: each product's values (an uncompressed scratch GeoTIFF), then, once they are
    written, its map and its kept, compressed GeoTIFF; beside them the pieces of the columns
    the tables at risk need, each run's table made here as soon as its pieces are in."""
    import maps
    import workers
    columns, rows = check_one_grid(run_list).size
    cells = columns * rows
    first = run_list[0]
    classes = os.path.join(first.gis, "cell_classes.tif")
    classes = classes if os.path.isfile(classes) else None
    present = [q for q in QUANTITIES if all(os.path.isfile(tif_of(r, q)) for r in run_list)]
    plans = plans_of(run_list, present, either, ensemble)
    for plan in plans:
        plan["stem"] = os.path.join(out_dir, plan["name"])
        plan["scratch"] = staged.scratch_path(plan["stem"] + ".values.vrt")
        plan["extremes"] = staged.scratch_path(plan["stem"] + ".extremes")
        plan["tif"] = os.path.join(out_dir, plan["name"] + ".tif")
        plan["png"] = os.path.join(out_dir, plan["name"] + ".png")
    batch = workers.Batch()
    # started in this order as they can: the outlines and the values, the maps (the monthly
    # ones first: they take longest), the columns, the compressions
    outlines = staged.scratch_path(os.path.join(out_dir, "outlines"))
    found = batch.add(partial(into_file, outlines, maps.grid_outlines,
                              tif_of(first, QUANTITIES[0])), rank=-12)
    for plan in plans:
        plan["values"] = values_tasks(batch, plan, tif_of(first, plan["quantity"]), staged,
                                      cells)
    side_by_side = cells <= SIDE_BY_SIDE_CELLS
    maker = ThreadPoolExecutor(1) if side_by_side else InPlace()
    pieces = []
    tables = [table_pieces(batch, run, maker, pieces) for run in run_list]
    # on a large grid the maps and compressions wait for all the columns, so that the
    # tables are made beside the values rather than the maps, and each compression for its
    # map (else one could take the memory a map waits for)
    waits = [] if side_by_side else pieces
    options = dict(dpi=dpi)
    products = []
    for plan in plans:
        plan["map"] = batch.add(product_map(plan, classes, options, staged, outlines),
                                after=[found, plan["values"]] + waits,
                                memory=map_megabytes(plan["bands"]), rank=-plan["bands"])
        products.append(Product(plan["name"], plan["title"], plan["tif"], plan["png"]))
    if common_scale:
        for product, task in common_scale_maps(run_list, present, out_dir, classes, options,
                                               staged, outlines):
            batch.add(task, after=[found] + waits, memory=map_megabytes(12))
            products.append(product)
    for plan in plans:
        batch.add(partial(compress, plan["scratch"], staged.path_for(plan["tif"])),
                  after=[plan["values"]] + waits + ([] if side_by_side else [plan["map"]]),
                  rank=1,
                  memory=compression_megabytes(cells, plan["bands"]))
    try:
        batch.run(WORKERS, HEAVY_MEGABYTES)
        return products, risk_changes([table() for table in tables])
    finally:
        maker.shutdown(cancel_futures=True)


def product_map(plan, classes, options, staged, outlines):
    """The task drawing a product's map from its scratch values."""
    agreeing = plan["kind"] == "agreement"
    shown = map_quantity(plan["quantity"], "spread" if agreeing else plan["kind"],
                         plan["title"], plan["bar"])
    given = dict(options, title=plan["title"])
    if agreeing:
        given.update(range=(0.0, 1.0), range_words="0 to 1")
    return partial(draw_map, staged.path_for(plan["png"]), plan["scratch"], classes, shown,
                   given, outlines, plan["extremes"])


def common_scale_maps(run_list, present, out_dir, classes, options, staged, outlines):
    """(product, task) of each run's own map of each quantity, on one scale per quantity
    for all the runs (found here, from whole bands)."""
    import catalogue
    ranges = common_ranges(run_list, present)
    found = []
    for index, run in enumerate(run_list, 1):
        for quantity in present:
            record = next(q for q in catalogue.QUANTITIES
                          if q["file"] == quantity["base"] + ".txt")
            low, high = ranges[quantity["kind"]]
            title = f"{record['title']}\nrun {index}: {label(run)} (one scale for all runs)"
            name = f"run{index}_{quantity['base'].format(d=run.disease)}"
            png = os.path.join(out_dir, name + ".png")
            found.append((Product(name, title, None, png), partial(
                draw_map, staged.path_for(png), tif_of(run, quantity), classes, record,
                dict(options, title=title, range=(low, high),
                     range_words=f"scale {low:.3g} to {high:.3g}, common to the "
                                 f"{len(run_list)} runs"), outlines)))
    return found


def table_pieces(batch, run, maker, pieces):
    """Adds the pieces of a run's columns for its table at risk to the batch; returns a
    function giving the table, or why there is none, after the batch. The table is made
    by `maker` (the parent's one thread for them, so that the batch goes on starting tasks
    meanwhile) as soon as the run's last piece is in, and the pieces then let go: the
    parent holds the columns of about one run at a time (a run without a regions file has
    none). The pieces' task indices are added to `pieces`."""
    if not os.path.isfile(at_risk.rg.regions_path(run.root, run.area)):
        return partial(table_or_reason, run, None)
    try:
        tasks = (runs.population_tasks(run), runs.season_tasks(run))
    except Refusal:
        return partial(table_or_reason, run, None)
    split = len(tasks[0])
    got = [None] * (split + len(tasks[1]))
    made = []

    def make():
        columns = (runs.gathered(got[:split]), runs.gathered(got[split:]))
        got[:] = []
        return table_or_reason(run, columns)

    def arrived(place, result):
        got[place] = result
        if all(part is not None for part in got):
            made.append(maker.submit(make))

    for place, task in enumerate(tasks[0] + tasks[1]):
        pieces.append(batch.add(task, then=partial(arrived, place)))

    def table():
        if not made:  # no pieces: the files hold no line
            made.append(maker.submit(make))
        return made[0].result()
    return table


def risk_changes(tables):
    """The change of the population at risk per region of each later run against the first,
    by region name: (header, rows), or (None, why) per later run."""
    changes = []
    for table in tables[1:]:
        if isinstance(tables[0], str) or isinstance(table, str):
            why = tables[0] if isinstance(tables[0], str) else table
            changes.append((None, why))
        else:
            changes.append((change_table(tables[0], table), None))
    return changes


def change_table(a, b):
    """(header, rows) of people at risk in A and B and B - A per region A and B share; the
    interval of the change pairs iteration i of A with iteration i of B, which share their
    parameter draws when the runs share the generator, its seed and the table."""
    header = ["region"]
    for t in a.thresholds:
        header += [f"people_{t}d_A", f"people_{t}d_B", f"change_{t}d_mean", f"change_{t}d_low",
                   f"change_{t}d_high"]
    rows = []
    for row_a, name in enumerate(a.names):
        if name not in b.names:
            continue
        row_b = b.names.index(name)
        fields = [name]
        for place, t in enumerate(a.thresholds):
            found_a, found_b = at_risk.figures(a, row_a, t), at_risk.figures(b, row_b, t)
            if found_a and found_b:
                mean_a, mean_b = found_a[0][0], found_b[0][0]
                paired = a.people.shape[1] == b.people.shape[1]
                if paired:
                    at = a.engine_thresholds.index(t)
                    change = at_risk.interval(b.people[row_b, :, at] - a.people[row_a, :, at])
                    fields += [mean_a, mean_b] + list(change)
                else:
                    fields += [mean_a, mean_b, mean_b - mean_a, None, None]
            else:  # no per-iteration totals: the people where the mean season reaches t
                mean_a, mean_b = a.of_mean[row_a, place], b.of_mean[row_b, place]
                fields += [mean_a, mean_b, mean_b - mean_a, None, None]
        rows.append(fields)
    return header, rows


def change_csv(header, rows):
    import csv
    import io
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    writer.writerow(header)
    for row in rows:
        writer.writerow([row[0]] + ["" if v is None else at_risk.number_text(v) for v in row[1:]])
    return out.getvalue()


def change_markdown(header, rows, a_label, b_label):
    thresholds = [h.split("_")[1] for h in header[1::5]]
    lines = [f"Change of the population at risk, B - A (B: {b_label}; A: {a_label})", "",
             "| Region | " + " | ".join(f"Season ≥ {t}: A | B | change (95 % interval)"
                                        for t in thresholds) + " |",
             "|---|" + "---:|---:|---:|" * len(thresholds)]
    for row in rows:
        cells = [row[0]]
        for at in range(len(thresholds)):
            a, b, mean, low, high = row[1 + 5 * at:6 + 5 * at]
            interval = "" if low is None else f" ({signed(low)} to {signed(high)})"
            cells += [at_risk.grouped(a), at_risk.grouped(b), signed(mean) + interval]
        lines.append("| " + " | ".join(cells) + " |")
    return "\n".join(lines) + "\n"


def signed(value):
    return ("+" if value > 0 else "−" if value < 0 else "") + at_risk.grouped(abs(value))


def parse_arguments(argv):
    parser = OneLineParser(
        prog="compare_runs.py",
        description="Compare two or more runs on one grid (their GeoTIFFs from export_outputs.py "
                    "in RUN/gis/): differences B - A against the first run, the larger of two "
                    "species' values, the mean, range and agreement of several runs, maps on one "
                    "scale, and the change of the population at risk per region.")
    parser.add_argument("runs", nargs="+", metavar="RUN", help="runs' outputs, ROOT/exp/SPECIES/AREA; "
                        "the first is A")
    parser.add_argument("--out", required=True, help="directory for the comparison's files")
    parser.add_argument("--disease", choices=DISEASES, help="default: the one the runs hold")
    parser.add_argument("--either", action="store_true", help="two runs of the two species: the "
                        "larger value of either species")
    parser.add_argument("--ensemble", action="store_true", help="mean, range and agreement of the "
                        "season length (the default from three runs on)")
    parser.add_argument("--common-scale", action="store_true",
                        help="also each run's own maps, all on one scale per quantity")
    parser.add_argument("--dpi", type=int, default=100, help="dots per inch of the maps")
    args = parser.parse_args(argv)
    if len(args.runs) < 2:
        raise Refusal("give two or more runs to compare")
    if not 20 <= args.dpi <= 1200:
        raise Refusal(f"--dpi {args.dpi}: give 20 to 1200")
    return args


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    import_or_exit("osgeo")
    import_or_exit("matplotlib")
    from osgeo import gdal
    gdal.UseExceptions()
    gdal.SetCacheMax(16 << 20)  # per process: blocks are written band by band anyway
    run_list = [runs.Run(path, args.disease) for path in args.runs]
    if len({r.disease for r in run_list}) > 1:
        raise Refusal("the runs hold different diseases; give --disease")
    staged = StagedFiles()
    written = []
    try:
        os.makedirs(args.out, exist_ok=True)
        products, changes = compare(run_list, args.out, staged, args.either,
                                    True if args.ensemble else None, args.common_scale, args.dpi)
        for product in products:
            if product.tif:
                written.append(product.tif)
            written.append(product.png)
        for index, (change, why) in enumerate(changes, 2):
            if change is None:
                print(f"note: no change of the population at risk for run {index}: {why}",
                      file=sys.stderr)
                continue
            suffix = "" if len(run_list) == 2 else f"_run{index}"
            stem = os.path.join(args.out, f"at_risk_change_{run_list[0].disease}{suffix}")
            for path, text in ((stem + ".csv", change_csv(*change)),
                               (stem + ".md", change_markdown(*change, label(run_list[0]),
                                                              label(run_list[index - 1])))):
                with open(staged.path_for(path), "w", encoding="utf-8") as out:
                    out.write(text)
                written.append(path)
        staged.commit()
    except OSError as failure:
        staged.discard()
        raise Refusal(f"cannot write into {args.out}: {failure.strerror or failure}") from None
    except BaseException:
        staged.discard()
        raise
    for path in written:
        print(path)


if __name__ == "__main__":
    run_tool(main)
