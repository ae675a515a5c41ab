#!/usr/bin/python3
"""Regions files and the population at risk, on the small run of report_fixture:
  polygons    regions.py with a GeoPackage made here: centre rule, touching coastal cells,
              one region for features sharing a name, empty lines outside, refusals; the
              area row by row, made on a grid (its grid file) and in another order
  countries   regions.py with Natural Earth's countries (skipped when world-atlas is absent)
  totals      at_risk.py against sums computed here from the area file and per-iteration seasons
  refusals    bad regions and totals files: one line, status 1, earlier files kept
  engine      brinmoor itself with ARBO_REGIONS (skipped when this build's brinmoor does not
              write the totals): at_risk's means against the cells' P(season > 0)

usage: at_risk_test.py TOOLS_DIR CASE [BRINMOOR TABLES_DIR]"""

import csv
import math
import os
import shutil
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy")
import numpy as np  # noqa: E402

import report_fixture as rf  # noqa: E402

tools, case = os.path.abspath(sys.argv[1]), sys.argv[2]
checks = fx.Failures()


def read_csv(path):
    with open(path, newline="") as source:
        return list(csv.DictReader(source))


def one_line_refusal(status, out, err, what):
    return checks.check(status == 1 and err.startswith("error: ") and len(err.splitlines()) == 1
                        and out == "", f"{what}: status {status}, out {out!r}, err {err!r}")


def write_polygons(path):
    """Two regions: 'west' in two features (lon 5-6 and 6-7), 'east' over lon 7-8.6; cells
    at lon 9-10 lie in none; the column 8.5-9 is touched by 'east' but its centre is not in it."""
    from osgeo import ogr, osr
    ogr.UseExceptions()
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    source = ogr.GetDriverByName("GPKG").CreateDataSource(path)
    layer = source.CreateLayer("zones", srs=crs, geom_type=ogr.wkbPolygon)
    layer.CreateField(ogr.FieldDefn("zone", ogr.OFTString))
    for name, west, east in (("west", 5.0, 6.0), ("east", 7.0, 8.6), ("west", 6.0, 7.0)):
        feature = ogr.Feature(layer.GetLayerDefn())
        feature.SetField("zone", name)
        feature.SetGeometry(ogr.CreateGeometryFromWkt(
            f"POLYGON(({west} 44,{east} 44,{east} 48,{west} 48,{west} 44))"))
        layer.CreateFeature(feature)
    source = None


def lay_out(work, layout):
    """The area's lines as `layout` says: row by row alone; with the grid file of an area
    made on a grid (line k is cell k, no position read); or in reverse order, each line
    then on another cell than its number."""
    folder = os.path.join(work, "input_files", "alps")
    if layout == "grid file":
        sys.path.insert(0, tools)
        from catalogue import write_grid_file
        from gis_common import WGS84_WKT
        write_grid_file(os.path.join(folder, "grid_alps.json"), WGS84_WKT,
                        (rf.WEST, rf.STEP, 0.0, rf.NORTH, 0.0, -rf.STEP), rf.COLUMNS, rf.ROWS)
    elif layout == "reversed":
        for name in ("lm_clim_covariates_alps.csv", "wc_temp_alps.csv"):
            path = os.path.join(folder, name)
            lines = open(path).read().splitlines(True)
            with open(path, "w") as out:
                out.write("".join(reversed(lines)))
    return rf.centres()[::-1] if layout == "reversed" else rf.centres()


def polygons(work):
    gpkg = os.path.join(work, "zones.gpkg")
    write_polygons(gpkg)
    out = os.path.join(work, "zones.txt")
    for layout in ("row by row", "grid file", "reversed"):
        shutil.rmtree(os.path.join(work, "input_files"), ignore_errors=True)
        rf.write_area(work, "alps")
        centres = lay_out(work, layout)
        status, printed, err = fx.tool(tools, "regions.py", "--root", work, "--area", "alps",
                                       "--polygons", gpkg, "--field", "zone", "--out", out)
        if not checks.check(status == 0, f"{layout}: regions.py: status {status}, {err!r}"):
            return
        checks.check(printed.split() == [out, os.path.join(work, "zones_names.tsv")],
                     f"{layout}: regions.py printed {printed!r}")
        found = rf.read_regions(out)
        names = dict(line.split("\t") for line in open(os.path.join(work, "zones_names.tsv"))
                     .read().splitlines())
        checks.check(names == {"0": "west", "1": "east"}, f"{layout}: names file {names}")
        expected = [0 if lon < 7 else 1 if lon < 9 else None for lon, _ in centres]
        checks.check(found == expected, f"{layout}: regions by cell {found}, expected {expected}")
    for args, what in (((["--field", "nothere"]), "a field the file lacks"),
                       ((["--field", "zone", "--layer", "other"]), "a layer the file lacks")):
        status, printed, err = fx.tool(tools, "regions.py", "--root", work, "--area", "alps",
                                       "--polygons", gpkg, "--out", out + ".2", *args)
        one_line_refusal(status, printed, err, what)
        checks.check(not os.path.exists(out + ".2"), f"{what}: a regions file was written")


def countries(work):
    atlas = os.environ.get("ARBO_WORLD_ATLAS") or os.path.join(
        os.path.dirname(tools), ".deps", "node_modules", "world-atlas")
    if not os.path.isfile(os.path.join(atlas, "countries-10m.json")):
        print(f"SKIP: no Natural Earth countries at {atlas} (bash scripts/install-deps.sh --maps)")
        sys.exit(fx.SKIP)
    rf.write_area(work, "alps")
    status, _, err = fx.tool(tools, "regions.py", "--root", work, "--area", "alps")
    if not checks.check(status == 0, f"regions.py: status {status}, {err!r}"):
        return
    path = os.path.join(work, "input_files", "alps", "regions_alps.txt")
    found = rf.read_regions(path)
    names = dict(line.split("\t") for line in open(path[:-4] + "_names.tsv").read().splitlines())
    named = [names.get(str(r)) for r in found]
    places = {(5.25, 45.25): "France", (9.25, 45.25): "Italy", (7.75, 46.75): "Switzerland",
              (9.75, 47.75): "Germany", (5.25, 47.75): "France"}
    for (lon, lat), country in places.items():
        k = [i for i, c in enumerate(rf.centres()) if c == (lon, lat)][0]
        checks.check(named[k] == country, f"cell at {lon} {lat}: {named[k]}, not {country}")
    checks.check(None not in named, "a cell of this all-land area lies in no country")


def make_run(work):
    people = rf.write_area(work, "alps")
    days = rf.seasons()
    exp = rf.write_outputs(work, "albopictus", "alps", days)
    regions = [0] * 30 + [1] * 25 + [None] * 5 + [7] * 20  # region 7 by number, no name
    with open(os.path.join(work, "input_files", "alps", "regions_alps.txt"), "w") as out:
        out.write("".join(f"{'' if r is None else r}\n" for r in regions))
    with open(os.path.join(work, "input_files", "alps", "regions_alps_names.tsv"), "w") as out:
        out.write("0\tRuritania\n1\tSyldavia\n")
    rf.write_region_totals(os.path.join(exp, "brinmoor_deng_regions.txt"), regions, people, days)
    return exp, regions, people, days


def totals(work):
    exp, regions, people, days = make_run(work)
    status, out, err = fx.tool(tools, "at_risk.py", exp, "--thresholds", "1,30,45,90")
    if not checks.check(status == 0 and out.split() == [f"{exp}/at_risk_deng.csv",
                                                        f"{exp}/at_risk_deng.md"],
                        f"at_risk.py: status {status}, out {out!r}, err {err!r}"):
        return
    rows = {row["name"]: row for row in read_csv(f"{exp}/at_risk_deng.csv")}
    checks.check(list(rows) == ["Ruritania", "Syldavia", "region 7", "whole area"],
                 f"rows {list(rows)}")
    # population straight from the covariate file's text, as the area gives it
    with open(os.path.join(work, "input_files", "alps", "lm_clim_covariates_alps.csv")) as cov:
        text = [line.split("\t")[8].strip() for line in cov]
    # (missing-data cells count in the population, never at risk: their seasons are all 0)
    known = [0.0 if t == "nan" else float(t) for t in text]
    mean_season = days.mean(axis=0)
    for name, number in (("Ruritania", 0), ("Syldavia", 1), ("region 7", 7), ("whole area", None)):
        cells = [k for k, r in enumerate(regions) if number is None or r == number]
        with_region = [k for k in cells if regions[k] is not None]
        row = rows[name]
        checks.check(float(row["population"]) == math.fsum(known[k] for k in cells)
                     and int(row["cells"]) == len(cells),
                     f"{name}: population {row['population']}, cells {row['cells']}")
        for threshold in (1, 30, 90):
            per_iteration = [sum(known[k] for k in with_region if it[k] >= threshold)
                             for it in days]
            counted = [sum(1 for k in with_region if it[k] >= threshold) for it in days]
            low, high = np.percentile(per_iteration, [2.5, 97.5])
            got = [float(row[f"people_{threshold}d_{w}"]) for w in ("mean", "low", "high")]
            checks.check(np.allclose(got, [np.mean(per_iteration), low, high], rtol=1e-12),
                         f"{name} >= {threshold} d: people {got}")
            # the totals count the cells of the first threshold only
            cells_mean = row[f"cells_{threshold}d_mean"]
            checks.check(np.isclose(float(cells_mean), np.mean(counted)) if threshold == 1
                         else cells_mean == "", f"{name} >= {threshold} d: cells {cells_mean!r}")
        for threshold in (1, 45, 90):
            expected = math.fsum(known[k] for k in cells if mean_season[k] >= threshold)
            checks.check(float(row[f"people_{threshold}d_of_mean_season"]) == expected,
                         f"{name} mean season >= {threshold} d: "
                         f"{row[f'people_{threshold}d_of_mean_season']}, expected {expected}")
        checks.check(row["people_45d_mean"] == "", f"{name}: 45 days has a mean from nowhere")
    # the whole area's totals are the regions' summed
    whole = rows["whole area"]
    checks.check(np.isclose(float(whole["people_30d_mean"]), sum(
        float(rows[n]["people_30d_mean"]) for n in ("Ruritania", "Syldavia", "region 7"))),
        "the whole area is not the sum of the regions")
    markdown = open(f"{exp}/at_risk_deng.md").read()
    for words in ("| Ruritania |", "| whole area |", "95 % interval", "5 cells"):
        checks.check(words in markdown, f"the Markdown lacks {words!r}")
    # without the run's totals: the mean-season figures alone, and said so
    os.remove(f"{exp}/brinmoor_deng_regions.txt")
    status, _, err = fx.tool(tools, "at_risk.py", exp)
    checks.check(status == 0 and "ARBO_REGIONS" in err, f"no totals: status {status}, {err!r}")
    rows = read_csv(f"{exp}/at_risk_deng.csv")
    checks.check(rows[0]["people_1d_mean"] == "" and rows[0]["people_1d_of_mean_season"] != "",
                 f"no totals: {rows[0]}")


def refusals(work):
    exp, regions, people, days = make_run(work)
    status, _, err = fx.tool(tools, "at_risk.py", exp)
    checks.check(status == 0, f"at_risk.py: {err!r}")
    kept = open(f"{exp}/at_risk_deng.csv").read()
    totals_path = f"{exp}/brinmoor_deng_regions.txt"
    good_totals = open(totals_path).read()
    regions_path = os.path.join(work, "input_files", "alps", "regions_alps.txt")
    good_regions = open(regions_path).read()
    first = good_totals.splitlines()[0].split("\t")
    cases = [
        ("regions file one line short", regions_path, "".join(good_regions.splitlines(True)[1:])),
        ("a region number that is a word", regions_path, "x\n" + good_regions.split("\n", 1)[1]),
        ("a region number above 65535", regions_path, "70000\n" + good_regions.split("\n", 1)[1]),
        ("totals of another regions file", totals_path, good_totals.replace("\n7\t", "\n8\t")),
        ("totals with a field missing", totals_path, "\t".join(first[:-1]) + "\n"
         + good_totals.split("\n", 1)[1]),
        ("a total that is a word", totals_path, "\t".join(first[:3] + ["many"] + first[4:]) + "\n"
         + good_totals.split("\n", 1)[1]),
        ("totals of a larger population", None, None),
    ]
    for what, path, text in cases:
        if path is None:  # the same run's seasons, every person counted twice
            rf.write_region_totals(totals_path, regions, people * 2, days)
        else:
            with open(path, "w") as out:
                out.write(text)
        status, out, err = fx.tool(tools, "at_risk.py", exp)
        one_line_refusal(status, out, err, what)
        checks.check(open(f"{exp}/at_risk_deng.csv").read() == kept, f"{what}: the CSV changed")
        with open(totals_path, "w") as out:
            out.write(good_totals)
        with open(regions_path, "w") as out:
            out.write(good_regions)
    status, out, err = fx.tool(tools, "at_risk.py", exp, "--thresholds", "0,30")
    one_line_refusal(status, out, err, "--thresholds 0,30")
    status, out, err = fx.tool(tools, "at_risk.py", os.path.join(work, "input_files"))
    one_line_refusal(status, out, err, "a directory that is not a run's")


def engine(work, brinmoor, tables):
    people = rf.write_area(work, "alps")
    for table in ("albopictus_alpha_w_k_m.txt", "aegypti_alpha_w_k_m.txt"):
        shutil.copy(os.path.join(tables, table), os.path.join(work, "input_files"))
    regions = [k % 3 if k % 7 else None for k in range(rf.ROWS * rf.COLUMNS)]
    regions_path = os.path.join(work, "input_files", "alps", "regions_alps.txt")
    with open(regions_path, "w") as out:
        out.write("".join(f"{'' if r is None else r}\n" for r in regions))
    exp = os.path.join(work, "exp", "albopictus", "alps")
    os.makedirs(exp)
    os.makedirs(os.path.join(work, "run"))
    env = dict(os.environ, ARBO_REGIONS=regions_path, ARBO_DISTRIBUTIONS="1")
    status, _, err = fx.run([brinmoor, "-a", "alps", "-c", "europe", "-s", "albopictus", "-d",
                             "deng"], cwd=os.path.join(work, "run"), env=env)
    if not checks.check(status == 0, f"brinmoor: status {status}, {err[-400:]!r}"):
        return
    if not os.path.isfile(f"{exp}/brinmoor_deng_regions.txt"):
        print("SKIP: this build's brinmoor writes no brinmoor_deng_regions.txt with ARBO_REGIONS "
              "set (the per-iteration totals by region are not in it yet)")
        sys.exit(fx.SKIP)
    status, _, err = fx.tool(tools, "at_risk.py", exp)
    if not checks.check(status == 0, f"at_risk.py on brinmoor's totals: {err!r}"):
        return
    rows = {row["region"]: row for row in read_csv(f"{exp}/at_risk_deng.csv")}
    if not os.path.isfile(f"{exp}/brinmoor_deng_dist.txt"):
        print("note: no brinmoor_deng_dist.txt: the means are not checked against P(season > 0)")
        return
    chance = [float(line.split("\t")[0]) for line in open(f"{exp}/brinmoor_deng_dist.txt")]
    chance = [0.0 if np.isnan(p) else p for p in chance]
    for region in (0, 1, 2):
        cells = [k for k, r in enumerate(regions) if r == region]
        expected = sum(chance[k] for k in cells)
        got = float(rows[str(region)]["cells_1d_mean"]) if str(region) in rows else 0.0
        # P(season > 0) is printed to 4 decimals
        checks.check(abs(got - expected) <= 0.5e-4 * len(cells) + 1e-9,
                     f"region {region}: mean cells with a season {got}, sum of P {expected}")
        weighted = sum(chance[k] * people[k] for k in cells if np.isfinite(people[k]))
        got = float(rows[str(region)]["people_1d_mean"]) if str(region) in rows else 0.0
        checks.check(abs(got - weighted) <= 0.5e-4 * np.nansum(people) + 1e-6,
                     f"region {region}: mean people with a season {got}, expected {weighted}")


fx.run_case({"polygons": polygons, "countries": countries, "totals": totals, "refusals": refusals,
             "engine": lambda work: engine(work, os.path.abspath(sys.argv[3]),
                                           os.path.abspath(sys.argv[4]))}, case, checks)
