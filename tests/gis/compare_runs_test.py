#!/usr/bin/python3
"""compare_runs.py on runs of report_fixture's area, through the exporter's GeoTIFFs:
  differences  B - A of every quantity against the text outputs, a scale centred on 0, and
               the change of the population at risk per region, paired by iteration
  ensemble     mean, range and agreement of three runs; either species; one common scale
  refusals     runs on two grids, a run without GeoTIFFs: one line, nothing written
  blocks       a product's values computed by blocks of rows equal the whole bands' values
  workers      every file and line written with one process equal those with several

usage: compare_runs_test.py TOOLS_DIR CASE"""

import csv
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy", "matplotlib", "PIL")
import numpy as np  # noqa: E402
from osgeo import gdal  # noqa: E402

import maps_fixture as mf  # noqa: E402
import report_fixture as rf  # noqa: E402

gdal.UseExceptions()
tools, case = os.path.abspath(sys.argv[1]), sys.argv[2]
checks = fx.Failures()


def make_run(work, species, area, shift, seed=1, regions=None, density_scale=1.0):
    people = rf.write_area(work, area)
    days = rf.seasons(shift, seed)
    exp = rf.write_outputs(work, species, area, days, density_scale=density_scale)
    if regions is not None:
        folder = os.path.join(work, "input_files", area)
        with open(os.path.join(folder, f"regions_{area}.txt"), "w") as out:
            out.write("".join(f"{'' if r is None else r}\n" for r in regions))
        with open(os.path.join(folder, f"regions_{area}_names.tsv"), "w") as out:
            out.write("0\tnorth\n1\tsouth\n")
        rf.write_region_totals(os.path.join(exp, "brinmoor_deng_regions.txt"), regions, people,
                               days)
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", work, "--area", area,
                             "--species", species, "--formats", "tif")
    checks.check(status == 0, f"export of {area}: {err!r}")
    return exp, days


def text_values(exp, name):
    """(cells, columns) values of a text output, NaN where it says nan."""
    with open(os.path.join(exp, name)) as lines:
        return np.array([[float(v) for v in line.split("\t")] for line in lines])


def tif_values(path):
    """(bands, cells) values of a GeoTIFF on the fixture's grid, row by row."""
    dataset = gdal.Open(path)
    return np.array([dataset.GetRasterBand(b + 1).ReadAsArray().ravel()
                     for b in range(dataset.RasterCount)])


def same(a, b):
    return a.shape == b.shape and bool(((a == b) | (np.isnan(a) & np.isnan(b))).all())


def compare(*args):
    return fx.tool(tools, "compare_runs.py", *args)


def differences(work):
    regions = [0 if k < 40 else 1 for k in range(rf.ROWS * rf.COLUMNS)]
    a, days_a = make_run(work, "albopictus", "alps", 0, regions=regions)
    b, days_b = make_run(work, "albopictus", "warm", 25, seed=2, regions=regions)
    out = os.path.join(work, "cmp")
    status, printed, err = compare(a, b, "--out", out)
    if not checks.check(status == 0, f"compare_runs.py: status {status}, {err!r}"):
        return
    for name, text, monthly in (("brinmoor_deng", "brinmoor_deng.txt", False),
                                ("R0_deng", "R0_deng.txt", True), ("density", "density.txt", True)):
        expected = (text_values(b, text) - text_values(a, text)).T
        got = tif_values(os.path.join(out, f"difference_{name}.tif"))
        checks.check(same(got, expected), f"difference_{name}.tif is not B - A of {text}")
        _, words = mf.read_png(os.path.join(out, f"difference_{name}.png"))
        description = words.get("Description", "")
        top = np.nanmax(np.abs(expected))
        checks.check("centred on 0" in description and f"-{top:.3g} to {top:.3g}" in description
                     if np.nanpercentile(np.abs(expected), 99) * 1.5 >= top else
                     "centred on 0" in description, f"difference_{name}.png: scale {description!r}")
    with open(os.path.join(out, "at_risk_change_deng.csv"), newline="") as source:
        rows = {row["region"]: row for row in csv.DictReader(source)}
    people = rf.write_area(os.path.join(work, "again"), "alps")
    known = np.where(np.isnan(people), 0.0, people)
    for region, name in ((0, "north"), (1, "south")):
        cells = [k for k, r in enumerate(regions) if r == region]
        for threshold in (1, 30, 90):
            per_a = np.array([known[cells][it[cells] >= threshold].sum() for it in days_a])
            per_b = np.array([known[cells][it[cells] >= threshold].sum() for it in days_b])
            change = per_b - per_a
            low, high = np.percentile(change, [2.5, 97.5])
            got = [float(rows[name][f"change_{threshold}d_{w}"]) for w in ("mean", "low", "high")]
            checks.check(np.allclose(got, [change.mean(), low, high], rtol=1e-9, atol=1e-6),
                         f"{name} >= {threshold} d: change {got}, expected "
                         f"{[change.mean(), low, high]}")
    checks.check("whole area" in rows, f"the change has no whole area: {list(rows)}")
    markdown = open(os.path.join(out, "at_risk_change_deng.md")).read()
    checks.check("| north |" in markdown and "95 % interval" in markdown,
                 f"the change's Markdown: {markdown[:300]!r}")


def ensemble(work):
    runs = [make_run(work, "albopictus", area, shift, seed)[0]
            for area, shift, seed in (("alps", 0, 1), ("warm", 40, 2), ("cold", -60, 3))]
    out = os.path.join(work, "ens")
    status, printed, err = compare(*runs, "--out", out, "--common-scale")
    if not checks.check(status == 0, f"compare_runs.py: status {status}, {err!r}"):
        return
    seasons = np.array([text_values(r, "brinmoor_deng.txt")[:, 0] for r in runs])
    missing = np.isnan(seasons).any(axis=0)
    for name, expected in (("mean", seasons.mean(axis=0)),
                           ("range", seasons.max(axis=0) - seasons.min(axis=0)),
                           ("agreement", (seasons > 0).mean(axis=0))):
        expected = np.where(missing, np.nan, expected)
        got = tif_values(os.path.join(out, f"ensemble_{name}_brinmoor_deng.tif"))[0]
        checks.check(np.allclose(got, expected, equal_nan=True, rtol=1e-15, atol=0),
                     f"ensemble {name}: {got[:6]}, expected {expected[:6]}")
    agreement = tif_values(os.path.join(out, "ensemble_agreement_brinmoor_deng.tif"))[0]
    thirds = agreement[~missing] * 3
    checks.check(np.allclose(thirds, np.round(thirds)) and len(set(np.round(thirds))) >= 3,
                 f"agreement values {sorted(set(agreement[~missing]))}")
    # one scale for every run's map of a quantity, from all runs' values
    from matplotlib.ticker import MaxNLocator
    top = float(MaxNLocator(6).tick_values(0, np.nanmax(seasons))[-1])
    scales = set()
    for index in (1, 2, 3):
        _, words = mf.read_png(os.path.join(out, f"run{index}_brinmoor_deng.png"))
        scales.add(words.get("Description", "").split("(")[-1])
    checks.check(len(scales) == 1 and f"scale 0 to {top:.3g}, common to the 3 runs" in
                 scales.pop(), f"the runs' season maps have scales {scales}, expected 0 to {top}")
    # either species: the larger of the two values, cell by cell
    aegypti, _ = make_run(work, "aegypti", "alps", 30, seed=9, density_scale=0.2)
    out = os.path.join(work, "either")
    status, _, err = compare(runs[0], aegypti, "--out", out, "--either")
    if checks.check(status == 0, f"--either: status {status}, {err!r}"):
        for name, text in (("brinmoor_deng", "brinmoor_deng.txt"), ("density", "density.txt")):
            a, b = text_values(runs[0], text), text_values(aegypti, text)
            got = tif_values(os.path.join(out, f"either_species_{name}.tif"))
            checks.check(same(got, np.fmax(a, b).T), f"either species {name}: not the larger")
    status, out_text, err = compare(runs[0], runs[1], "--out", out, "--either")
    checks.check(status == 1 and err.startswith("error: ") and len(err.splitlines()) == 1,
                 f"--either with one species: status {status}, {err!r}")


def workers(work):
    """Three runs with tables at risk, the ensemble and every run's map on one scale: the
    batch's maps, compressions and tables in any order of the children against one process,
    byte for byte (the text of the chunks read in many pieces)."""
    regions = [k % 2 for k in range(rf.ROWS * rf.COLUMNS)]
    runs = [make_run(work, "albopictus", area, shift, seed, regions=regions)[0]
            for area, shift, seed in (("alps", 0, 1), ("warm", 40, 2), ("cold", -60, 3))]
    written = {}
    # "3 large": as on a grid above SIDE_BY_SIDE_CELLS (a task a product, the tables made
    # in the batch's loop)
    for count in ("1", "3", "16", "3 large"):
        out = os.path.join(work, f"out{count}".replace(" ", "_"))
        env = dict(os.environ, GIS_WORKERS=count.split()[0], GIS_CHUNK_BYTES="300")
        limit = "0" if count.endswith("large") else "cr.SIDE_BY_SIDE_CELLS"
        script = (f"import sys; sys.path.insert(0, {tools!r}); import compare_runs as cr; "
                  f"cr.SIDE_BY_SIDE_CELLS = {limit}; sys.argv[0] = 'compare_runs.py'; "
                  "cr.run_tool(cr.main)")
        status, printed, err = fx.run(["/usr/bin/python3", "-c", script, *runs, "--out", out,
                                       "--common-scale"], env=env)
        if not checks.check(status == 0, f"{count} workers: status {status}, {err!r}"):
            return
        files = {}
        for name in sorted(os.listdir(out)):
            with open(os.path.join(out, name), "rb") as source:
                files[name] = source.read()
        written[count] = (printed.replace(out, "OUT"), err, files)
    one = written["1"]
    checks.check(len(one[2]) == 31 and "at_risk_change_deng_run3.csv" in one[2],
                 f"one process wrote {sorted(one[2])}")
    for count in ("3", "16", "3 large"):
        got = written[count]
        checks.check(got[:2] == one[:2], f"{count} workers: printed {got[:2]!r}, one "
                     f"process {one[:2]!r}")
        differ = sorted(name for name in set(one[2]) | set(got[2])
                        if one[2].get(name) != got[2].get(name))
        checks.check(not differ, f"{count} workers: files differ from one process': {differ}")


def refusals(work):
    a, _ = make_run(work, "albopictus", "alps", 0)
    other = os.path.join(work, "exp", "albopictus", "shifted")
    shutil.copytree(a, other)
    shutil.rmtree(os.path.join(other, "gis"))
    os.makedirs(os.path.join(other, "gis"))
    for name in os.listdir(os.path.join(a, "gis")):
        gdal.Translate(os.path.join(other, "gis", name), os.path.join(a, "gis", name),
                       outputBounds=(5.5, 48.0, 10.5, 44.0))
    bare = os.path.join(work, "exp", "albopictus", "bare")
    os.makedirs(bare)
    shutil.copy(os.path.join(a, "brinmoor_deng.txt"), bare)
    for args, what, words in (((a, other), "runs on two grids", "another grid"),
                              ((a, bare), "a run without GeoTIFFs", "export_outputs.py"),
                              ((a,), "one run", "two or more")):
        out = os.path.join(work, "out")
        status, printed, err = compare(*args, "--out", out)
        checks.check(status == 1 and err.startswith("error: ") and len(err.splitlines()) == 1
                     and words in err and printed == "",
                     f"{what}: status {status}, {err!r}")
        checks.check(not os.path.isdir(out) or not os.listdir(out), f"{what}: files written")


def blocks(work):
    """Blocks of a few rows, the last one short, against each operation on whole bands."""
    sys.path.insert(0, tools)
    import compare_runs as cr
    cr.BLOCK_CELLS = 10  # two rows of 5 columns a block: 23 rows end in a block of one
    columns, rows, bands = 5, 23, 12
    random = np.random.default_rng(7)
    inputs = []
    for index in range(3):
        path = os.path.join(work, f"input{index}.tif")
        dataset = gdal.GetDriverByName("GTiff").Create(path, columns, rows, bands,
                                                       gdal.GDT_Float64)
        # cell sizes of no short binary fraction, which a VRT's text could round
        dataset.SetGeoTransform((5.0, 2.0 / 49, 0.0, 50.0, 0.0, -35.0 / 816))
        for band in range(bands):
            values = random.normal(3.0, 40.0, (rows, columns))
            values[random.random((rows, columns)) < 0.15] = np.nan
            dataset.GetRasterBand(band + 1).WriteArray(values)
        dataset = None
        inputs.append(path)
    whole = [tif_values(path).reshape(bands, rows, columns) for path in inputs]
    covered = [row for first, count in cr.row_blocks(columns, rows)
               for row in range(first, first + count)]
    checks.check(covered == list(range(rows)), f"blocks cover rows {covered}")
    for operation, used, count in ((cr.difference, 2, bands), (cr.larger, 2, bands),
                                   (cr.mean_of, 3, 1), (cr.range_of, 3, 1),
                                   (cr.agreement, 3, 1)):
        # the bands in two tasks' files, stacked into one dataset
        stem = os.path.join(work, operation.__name__)
        paths = [f"{stem}.band{b}.tif" for b in range(count)]
        found = [cr.write_bands(paths[:5], inputs[0], inputs[:used], list(range(min(5, count))),
                                operation)]
        if count > 5:
            found.append(cr.write_bands(paths[5:], inputs[0], inputs[:used],
                                        list(range(5, count)), operation))
        for index, part in enumerate(found):
            cr.into_file(f"{stem}.extremes{index}", dict, part)
        cr.stack(stem + ".vrt", paths, inputs[0], {"kind": "test"}, [f"band {b}" for b in
                 range(count)], stem + ".extremes", [f"{stem}.extremes{k}" for k in
                                                     range(len(found))])
        expected = np.array([operation([w[b] for w in whole[:used]]) for b in range(count)])
        got = tif_values(stem + ".vrt").reshape(count, rows, columns)
        checks.check(expected.tobytes() == got.tobytes(),
                     f"{operation.__name__}: values by blocks differ from whole bands'")
        stacked = gdal.Open(stem + ".vrt")
        checks.check(stacked.GetGeoTransform() == gdal.Open(inputs[0]).GetGeoTransform()
                     and stacked.GetMetadata().get("kind") == "test" and
                     stacked.GetRasterBand(count).GetDescription() == f"band {count - 1}",
                     f"{operation.__name__}: the stack's grid, metadata or band names")
        sys.path.insert(0, tools)
        from extremes import extremes_of
        checks.check(cr.from_file(stem + ".extremes") == extremes_of([expected]),
                     f"{operation.__name__}: extremes {cr.from_file(stem + '.extremes')}, of "
                     f"the values {extremes_of([expected])}")


fx.run_case({"differences": differences, "ensemble": ensemble, "refusals": refusals,
             "blocks": blocks, "workers": workers}, case, checks)
