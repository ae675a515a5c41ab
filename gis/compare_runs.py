#!/usr/bin/python3
"""Compares runs on one grid from the exporter's GeoTIFFs (RUN/gis/): difference maps B - A of
the season length, the monthly R0 and the density on a scale centred on 0; for several runs
(climate models, say) the mean, the range and the agreement (share of runs with a season);
the larger of two species' values ("either species"); each run's own maps on one common
scale; and the change of the population at risk per region. GeoTIFF and PNG, CSV and
Markdown."""

import os
import sys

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


# Children of the first phase: each holds some 35 MB (a 2 MB block of text parsed, a block
# of rows of each input, GDAL's cache) beside the parent, which gathers both runs' columns
# (0.35 GB at 10^7 cells); the monthly products' values take longest, not the parse.
FIRST_WORKERS = 8

# Maps drawn at once: a monthly map holds up to about 0.3 GB while it is drawn (it reads a
# decimated grid, so about as much at 10^7 cells as at 10^6); three keep the whole tree,
# parent included, under 1 GB. The kept GeoTIFFs are compressed by the same children (about
# 0.2 GB each at 10^7 cells).
MAP_WORKERS = 3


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
    """Refuses runs whose GeoTIFFs are on different grids, in one line."""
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


def write_values(path, like, inputs, bands, operation, metadata, names):
    """An uncompressed Float64 GeoTIFF on the grid of `like`: operation(each input's band)
    for every band, a block of rows at a time in memory (the operations are per cell)."""
    from osgeo import gdal
    source = gdal.Open(like)
    columns, rows = source.RasterXSize, source.RasterYSize
    dataset = gdal.GetDriverByName("GTiff").Create(
        path, columns, rows, len(names), gdal.GDT_Float64,
        ["BIGTIFF=IF_SAFER", "INTERLEAVE=BAND"])
    dataset.SetGeoTransform(source.GetGeoTransform())
    dataset.SetProjection(source.GetProjection())
    dataset.SetMetadata(metadata)
    opened = [gdal.Open(path_in) for path_in in inputs]
    for index in range(bands):
        band = dataset.GetRasterBand(index + 1)
        band.SetNoDataValue(float("nan"))
        band.SetDescription(names[index])
        sources = [input_set.GetRasterBand(index + 1) for input_set in opened]
        for row, count in row_blocks(columns, rows):
            values = [np.asarray(source_band.ReadAsArray(0, row, columns, count),
                                 dtype=np.float64) for source_band in sources]
            band.WriteArray(operation(values), 0, row)
    dataset.FlushCache()
    dataset = None


def compress(scratch, target):
    """The kept GeoTIFF: the scratch values, DEFLATE-compressed on four threads (in a child
    only: the parent starts no GDAL thread pool, which a forked child could not use)."""
    from osgeo import gdal
    gdal.Translate(target, scratch, format="GTiff", creationOptions=[
        "COMPRESS=DEFLATE", "PREDICTOR=3", "BIGTIFF=IF_SAFER", "TILED=YES", "NUM_THREADS=4"])


def scratch_path(staged, final):
    """A temporary file beside `final`, removed however the comparison ends."""
    path = staged.path_for(final)
    staged.scratch.append(path)
    return path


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
    (with final paths) and the changes of the population at risk. First the values of every
    product (uncompressed scratch GeoTIFFs) and the columns the tables at risk need, side by
    side in child processes; then the tables, here; then the kept, compressed GeoTIFFs and
    the maps, side by side. Each phase's children are capped by the memory they hold."""
    import maps
    import workers
    from functools import partial
    check_one_grid(run_list)
    first = run_list[0]
    classes = os.path.join(first.gis, "cell_classes.tif")
    classes = classes if os.path.isfile(classes) else None
    present = [q for q in QUANTITIES if all(os.path.isfile(tif_of(r, q)) for r in run_list)]
    plans = plans_of(run_list, present, either, ensemble)
    for plan in plans:
        plan["scratch"] = scratch_path(staged, os.path.join(out_dir, plan["name"] + ".values.tif"))
        plan["tif"] = os.path.join(out_dir, plan["name"] + ".tif")
        plan["png"] = os.path.join(out_dir, plan["name"] + ".png")
    tasks = [partial(write_values, p["scratch"], tif_of(first, p["quantity"]), p["inputs"],
                     p["bands"], p["operation"], p["metadata"],
                     band_names(p["quantity"]) if p["kind"] != "agreement" else ["share of runs"])
             for p in plans]
    # the columns the tables at risk need (runs without a regions file have none)
    spans = []
    for run in run_list:
        spans.append(None)
        if os.path.isfile(at_risk.rg.regions_path(run.root, run.area)):
            try:
                pieces = (runs.population_tasks(run), runs.season_tasks(run))
            except Refusal:
                continue
            spans[-1] = (len(tasks), len(pieces[0]), len(pieces[1]))
            tasks += pieces[0] + pieces[1]
    tasks.append(partial(maps.grid_outlines, tif_of(first, QUANTITIES[0])))
    # the monthly products first: they take longest
    order = sorted(range(len(tasks)), key=lambda k: -(plans[k]["bands"] if k < len(plans) else 0))
    done = workers.run_all(tasks, workers.worker_count(len(tasks), FIRST_WORKERS), order)
    options = dict(dpi=dpi, outlines=done[-1])
    columns = []
    for span in spans:  # each run's columns gathered, its pieces let go
        columns.append(None if span is None else (
            runs.gathered(done[span[0]:span[0] + span[1]]),
            runs.gathered(done[span[0] + span[1]:span[0] + span[1] + span[2]])))
        if span is not None:
            done[span[0]:span[0] + span[1] + span[2]] = [None] * (span[1] + span[2])
    del done
    # then the tables at risk, here, one run after another, each run's columns let go once
    # its table is made (at 10^7 cells 0.16 GB a run's columns, some 0.15 GB a table's
    # work): two tables in children beside the parent holding every column went past 1 GB
    tables = []
    for index, run in enumerate(run_list):
        tables.append(table_or_reason(run, columns[index]))
        columns[index] = None
    del columns
    workers.give_back_memory()  # what the columns and tables freed, before the fork
    drawn = [partial(compress, p["scratch"], staged.path_for(p["tif"])) for p in plans]
    products = []
    for plan in plans:
        agreeing = plan["kind"] == "agreement"
        shown = map_quantity(plan["quantity"], "spread" if agreeing else plan["kind"],
                             plan["title"], plan["bar"])
        given = dict(options, title=plan["title"])
        if agreeing:
            given.update(range=(0.0, 1.0), range_words="0 to 1")
        drawn.append(partial(maps.draw, staged.path_for(plan["png"]), plan["scratch"], classes,
                             shown, {}, given))
        products.append(Product(plan["name"], plan["title"], plan["tif"], plan["png"]))
    if common_scale:
        import catalogue
        ranges = common_ranges(run_list, present)
        for index, run in enumerate(run_list, 1):
            for quantity in present:
                record = next(q for q in catalogue.QUANTITIES
                              if q["file"] == quantity["base"] + ".txt")
                low, high = ranges[quantity["kind"]]
                title = f"{record['title']}\nrun {index}: {label(run)} (one scale for all runs)"
                name = f"run{index}_{quantity['base'].format(d=run.disease)}"
                png = os.path.join(out_dir, name + ".png")
                drawn.append(partial(maps.draw, staged.path_for(png), tif_of(run, quantity),
                                     classes, record, {}, dict(
                                         options, title=title, range=(low, high),
                                         range_words=f"scale {low:.3g} to {high:.3g}, common "
                                                     f"to the {len(run_list)} runs")))
                products.append(Product(name, title, None, png))
    # the maps first (they take longest), the compressions after them
    compressions = len(plans)
    order = list(range(compressions, len(drawn))) + list(range(compressions))
    workers.run_all(drawn, workers.worker_count(len(drawn), MAP_WORKERS), order)
    return products, risk_changes(tables)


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
