#!/usr/bin/python3
"""The rules of the PNG maps, one per run, each on a small synthetic area of GeoTIFFs read
back from the drawn PNG's pixels and text.

usage: maps_rules_test.py TOOLS_DIR RULE
RULE: borders, borders_off, outlines_given, scales, ticks, log_range, sea_missing, unsuitable,
      options, decimated, full_range, exporter"""

import math
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy", "matplotlib", "PIL")
import numpy as np  # noqa: E402

import maps_fixture as mf  # noqa: E402

tools, rule = os.path.abspath(sys.argv[1]), sys.argv[2]
sys.path.insert(0, tools)
import maps  # noqa: E402
from catalogue import FEW_PEOPLE, QUANTITIES, SUITABLE, UNSUITABLE  # noqa: E402

checks = fx.Failures()
SEASON = QUANTITIES[0]
CONTEXT = dict(species="albopictus", area="synth", disease="deng")
NAN = float("nan")


def near(pixel, colour, tolerance=6):
    return int(np.abs(pixel.astype(int) - np.asarray(colour, int)).max()) <= tolerance


def cmap_rgb(name, position, light_end=0.0):
    """The colour at a position of a colour map that starts at light_end of the named one."""
    cmap = maps.plt.get_cmap(name)
    return np.round(np.array(cmap(light_end + position * (1 - light_end))[:3]) * 255).astype(int)


def only_frame(pixels):
    boxes = mf.frames(pixels)
    checks.check(len(boxes) == 1, f"{len(boxes)} map frames found where one was drawn")
    return boxes[0]


def dark_inside(pixels, box, margin=4):
    left, top, right, bottom = box
    inner = pixels[top + margin:bottom - margin, left + margin:right - margin]
    return inner.max(axis=2) < 100, left + margin, top + margin


# --- borders: aligned with a known coast ------------------------------------------------------
# The west and south coasts of Portugal, on a lon/lat grid (8 x 8 cells of 0.5 degree from 11 W
# to 7 W, 36.5 N to 40.5 N) and on a projected one (10 x 10 cells of 40 km, EPSG:3035). Every
# cell is sea to the map (class 0), so that only the outlines are dark inside the frame.
CABO_DA_ROCA = (-9.4989, 38.7804)  # the westernmost point of the European mainland
PORTIMAO_COAST = (-8.54, 37.12)    # the Algarve's south coast at Portimão


def projector(epsg):
    """lon, lat -> the grid's x, y."""
    from osgeo import osr
    lonlat, target = osr.SpatialReference(), osr.SpatialReference()
    lonlat.ImportFromEPSG(4326)
    target.ImportFromEPSG(epsg)
    for crs in (lonlat, target):
        crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    transform = osr.CoordinateTransformation(lonlat, target)
    return lambda lon, lat: transform.TransformPoint(lon, lat)[:2]


def coast_grid(epsg):
    if epsg == 4326:
        return dict(epsg=4326, west=-11.0, north=40.5, step=0.5, rows=8, columns=8)
    to_grid = projector(epsg)
    (x1, y1), (x2, y2) = to_grid(*CABO_DA_ROCA), to_grid(*PORTIMAO_COAST)
    step = 40000.0
    return dict(epsg=epsg, west=(x1 + x2) / 2 - 5 * step, north=(y1 + y2) / 2 + 5 * step,
                step=step, rows=10, columns=10)


def coast_area(work, grid=None):
    grid = grid or coast_grid(4326)
    values = np.full((grid["rows"], grid["columns"]), NAN)
    return mf.write_output(work, "brinmoor_deng", [values], grid["west"], grid["north"],
                           grid["step"], classes=np.zeros_like(values), epsg=grid["epsg"])


def check_coast(work, epsg):
    grid = coast_grid(epsg)
    tif = coast_area(os.path.join(work, str(epsg)), grid)
    png = os.path.join(work, f"coast_{epsg}.png")
    maps.draw(png, tif, os.path.join(work, str(epsg), "cell_classes.tif"), SEASON, CONTEXT)
    pixels, text = mf.read_png(png)
    box = only_frame(pixels)
    checks.check(text.get("Source") == maps.BORDERS_CREDIT,
                 f"EPSG:{epsg}: a map with borders credits no Natural Earth: {text.get('Source')!r}")
    dark, x0, y0 = dark_inside(pixels, box)
    checks.check(dark.sum() > 200, f"EPSG:{epsg}: only {dark.sum()} dark pixels inside the "
                 "frame: no borders?")
    left, top, right, bottom = box
    width, height = grid["columns"] * grid["step"], grid["rows"] * grid["step"]
    to_grid = projector(epsg) if epsg != 4326 else (lambda lon, lat: (lon, lat))
    # along Cabo da Roca's row the first outline from the west is its coast
    cabo_x, cabo_y = to_grid(*CABO_DA_ROCA)
    y = int(round(top + (grid["north"] - cabo_y) / height * (bottom - top)))
    hits = np.flatnonzero(dark[y - 1 - y0:y + 2 - y0].any(axis=0))
    if checks.check(hits.size > 0, f"EPSG:{epsg}: no outline on Cabo da Roca's row"):
        x = grid["west"] + (hits[0] + x0 - left) / (right - left) * width
        checks.check(abs(x - cabo_x) <= grid["step"],
                     f"EPSG:{epsg}: the coast on Cabo da Roca's row is drawn at x {x:.2f}, not "
                     f"within a cell of {cabo_x:.2f}")
    # down Portimão's column the last outline from the north is the south coast
    coast_x, coast_y = to_grid(*PORTIMAO_COAST)
    x = int(round(left + (coast_x - grid["west"]) / width * (right - left)))
    hits = np.flatnonzero(dark[:, x - 1 - x0:x + 2 - x0].any(axis=1))
    if checks.check(hits.size > 0, f"EPSG:{epsg}: no outline on Portimão's column"):
        y = grid["north"] - (hits[-1] + y0 - top) / (bottom - top) * height
        checks.check(abs(y - coast_y) <= grid["step"],
                     f"EPSG:{epsg}: the coast on Portimão's column is drawn at y {y:.2f}, not "
                     f"within a cell of {coast_y:.2f}")


def rule_borders(work):
    if not os.path.isfile(maps.outline_file(4.0)):
        print(f"SKIP: npm's world-atlas is not at {maps.outline_file(4.0)} "
              "(bash scripts/install-deps.sh --tests installs it)")
        sys.exit(fx.SKIP)
    check_coast(work, 4326)
    check_coast(work, 3035)
    checks.check(os.path.basename(maps.outline_file(4.0)) == "countries-10m.json"
                 and os.path.basename(maps.outline_file(40.0)) == "countries-50m.json"
                 and os.path.basename(maps.outline_file(300.0)) == "countries-110m.json",
                 "the Natural Earth scale does not follow the extent")


def rule_borders_off(work):
    tif = coast_area(work)
    png = os.path.join(work, "plain.png")
    maps.draw(png, tif, os.path.join(work, "cell_classes.tif"), SEASON, CONTEXT,
              dict(borders=False))
    pixels, text = mf.read_png(png)
    dark, _, _ = dark_inside(pixels, only_frame(pixels))
    checks.check(dark.sum() == 0, f"{dark.sum()} dark pixels inside the frame with borders off")
    checks.check("Source" not in text, f"a map without borders credits them: {text.get('Source')!r}")
    # the credit line's ink: at the bottom right, where a map without outlines has none
    credited = os.path.join(work, "credited.png")
    maps.draw(credited, tif, os.path.join(work, "cell_classes.tif"), SEASON, CONTEXT,
              dict(outlines=dict(countries=[], land=[])))
    corner = lambda image: image[-20:, -image.shape[1] // 3:].min(axis=2) < 200  # noqa: E731
    ink = (int(corner(pixels).sum()), int(corner(mf.read_png(credited)[0]).sum()))
    checks.check(ink[0] == 0 and ink[1] > 50, f"the credit line's ink at the bottom right: {ink[0]} "
                 f"pixels without outlines, {ink[1]} with")
    # the package missing: one line, and the map without borders
    env = dict(os.environ, ARBO_WORLD_ATLAS=os.path.join(work, "no-such-package"))
    out_dir = os.path.join(work, "missing")
    result = subprocess.run(["/usr/bin/python3", os.path.join(tools, "maps.py"), tif, "--out",
                                out_dir], capture_output=True, text=True, env=env)
    lines = result.stderr.splitlines()
    checks.check(result.returncode == 0 and len(lines) == 1 and "world-atlas" in lines[0]
                 and "without borders" in lines[0],
                 f"missing outlines: status {result.returncode}, stderr {result.stderr!r}")
    png = os.path.join(out_dir, "brinmoor_deng.png")
    if checks.check(os.path.isfile(png), "no map drawn when the outlines are missing"):
        pixels, _ = mf.read_png(png)
        dark, _, _ = dark_inside(pixels, only_frame(pixels))
        checks.check(dark.sum() == 0, "dark pixels inside the frame without the outlines")


# --- outlines read once, drawn in forked workers -------------------------------------------------
def draw_in_child(png, tif, classes, options, quantity=SEASON):
    """draw in a forked child, as the exporter's workers do: (exit status, its stderr)."""
    err_path = png + ".stderr"
    pid = os.fork()
    if pid == 0:
        status = 1
        try:
            with open(err_path, "w") as err:
                os.dup2(err.fileno(), 2)
                maps.draw(png, tif, classes, quantity, CONTEXT, options)
            status = 0
        finally:
            os._exit(status)
    _, status = os.waitpid(pid, 0)
    with open(err_path) as err:
        return os.waitstatus_to_exitcode(status), err.read()


def rule_outlines_given(work):
    """grid_outlines' result passed to draw in a forked child gives the map that draw reading
    them itself gives, and the child says nothing (a monthly map too, its bands read by
    threads); None passed means no borders, silently."""
    with_package = os.path.isfile(maps.outline_file(4.0))
    for epsg in (4326, 3035) if with_package else ():
        directory = os.path.join(work, str(epsg))
        tif = coast_area(directory, coast_grid(epsg))
        classes = os.path.join(directory, "cell_classes.tif")
        read_png, given_png = (os.path.join(directory, f"{n}.png") for n in ("read", "given"))
        maps.draw(read_png, tif, classes, SEASON, CONTEXT)
        found = maps.grid_outlines(tif)
        checks.check(found is not None and len(found["land"]) > 0,
                     f"EPSG:{epsg}: grid_outlines found no coast")
        status, err = draw_in_child(given_png, tif, classes, dict(outlines=found))
        checks.check(status == 0 and err == "", f"EPSG:{epsg}: the child drawing with outlines "
                     f"given: status {status}, stderr {err!r}")
        with open(read_png, "rb") as read, open(given_png, "rb") as given:
            checks.check(read.read() == given.read(),
                         f"EPSG:{epsg}: outlines given draw another PNG than outlines read")
    # a monthly map (its bands read by threads) drawn in a forked child as in the parent
    r0 = np.stack([season_values() / 40 * (month + 1) / 6 for month in range(12)])
    monthly = mf.write_output(os.path.join(work, "monthly"), "R0_deng", r0, GRID["west"],
                              GRID["north"], GRID["step"], classes=np.full((6, 8), SUITABLE))
    classes = os.path.join(work, "monthly", "cell_classes.tif")
    pngs = [os.path.join(work, "monthly", f"{n}.png") for n in ("parent", "child")]
    maps.draw(pngs[0], monthly, classes, QUANTITIES[2], CONTEXT, dict(outlines=None))
    status, err = draw_in_child(pngs[1], monthly, classes, dict(outlines=None),
                                QUANTITIES[2])
    checks.check(status == 0 and err == "", f"a monthly map in a forked child: status "
                 f"{status}, stderr {err!r}")
    if status == 0:
        with open(pngs[0], "rb") as parent, open(pngs[1], "rb") as child:
            checks.check(parent.read() == child.read(),
                         "a monthly map drawn in a forked child differs from the parent's")
    # the package missing, in a process of its own (the note is said once per process): a
    # map given None draws no borders and says nothing; grid_outlines says it once
    tif = coast_area(work)
    script = f"""
import sys
sys.path.insert(0, {tools!r})
import maps
from catalogue import QUANTITIES
tif, classes, context = {tif!r}, {os.path.join(work, "cell_classes.tif")!r}, {CONTEXT!r}
maps.draw({os.path.join(work, "none.png")!r}, tif, classes, QUANTITIES[0], context,
          dict(outlines=None))
print("drawn", file=sys.stderr, flush=True)
found = [maps.grid_outlines(tif) for _ in range(2)]
assert found == [None, None], found
maps.draw({os.path.join(work, "after.png")!r}, tif, classes, QUANTITIES[0], context)
"""
    env = dict(os.environ, ARBO_WORLD_ATLAS=os.path.join(work, "no-such-package"))
    result = subprocess.run(["/usr/bin/python3", "-c", script], capture_output=True, text=True,
                            env=env)
    lines = result.stderr.splitlines()
    checks.check(result.returncode == 0 and len(lines) == 2 and lines[0] == "drawn"
                 and "world-atlas" in lines[1],
                 f"outlines None, then read twice without the package: status "
                 f"{result.returncode}, stderr {result.stderr!r}")
    if checks.check(os.path.isfile(os.path.join(work, "none.png")), "no map drawn given None"):
        pixels, _ = mf.read_png(os.path.join(work, "none.png"))
        dark, _, _ = dark_inside(pixels, only_frame(pixels))
        checks.check(dark.sum() == 0, "dark pixels inside the frame given no outlines")
    if not with_package:
        print(f"SKIP: npm's world-atlas is not at {maps.outline_file(4.0)}, so outlines given "
              "were not compared with outlines read (bash scripts/install-deps.sh --tests "
              "installs it)")
        if checks.messages:
            checks.finish()
        sys.exit(fx.SKIP)


# --- scales -------------------------------------------------------------------------------------
# 6 x 8 cells somewhere inland; season lengths with 0 days, 1 day and a longest of 114 days
GRID = dict(west=10.0, north=46.0, step=0.5)


def season_values():
    values = np.linspace(20, 100, 48).reshape(6, 8)
    values[1, 1], values[1, 2], values[4, 6] = 0.0, 1.0, 114.0
    return values


def rule_scales(work):
    tif = mf.write_output(work, "brinmoor_deng", [season_values()], GRID["west"], GRID["north"],
                          GRID["step"], classes=np.full((6, 8), SUITABLE))
    png = os.path.join(work, "season.png")
    maps.draw(png, tif, os.path.join(work, "cell_classes.tif"), SEASON, CONTEXT,
              dict(borders=False))
    pixels, text = mf.read_png(png)
    box = only_frame(pixels)
    at = lambda r, c: pixels[mf.cell_pixel(box, 6, 8, r, c)]  # noqa: E731
    checks.check("0 to 120" in text.get("Description", "") and "rounded up" in text["Description"],
                 f"the season scale's words: {text.get('Description')!r}")
    checks.check(near(at(1, 1), mf.rgb(maps.ZERO_COLOUR)), f"0 days drawn {at(1, 1)}")
    checks.check(not near(at(1, 2), mf.rgb(maps.ZERO_COLOUR), 40),
                 f"1 day drawn {at(1, 2)}, too close to the 0-day colour")
    checks.check(near(at(1, 2), cmap_rgb("YlOrRd", 1 / 120, 0.12), 8), f"1 day drawn {at(1, 2)}")
    checks.check(not near(at(1, 2), mf.rgb(maps.BACKGROUND), 25),
                 f"1 day drawn {at(1, 2)}, too close to the sea's white")
    checks.check(near(at(4, 6), cmap_rgb("YlOrRd", 114 / 120, 0.12), 8), f"114 days drawn {at(4, 6)}")
    # a capped scale keeps its arrow and says so; --range overrides and says so
    r0 = np.concatenate((np.linspace(0, 3, 995), [40.0] * 5))
    capped = maps.Scale("r0", r0, "R0")
    checks.check(capped.extend == "max" and "99th percentile" in capped.label,
                 f"an outlier's R0 scale: extend {capped.extend}, label {capped.label!r}")
    ranged = maps.Scale("season", season_values(), "days", (0, 60))
    checks.check(ranged.extend == "max" and "set by --range" in ranged.label
                 and ranged.norm.vmax == 60 and ranged.zero_apart,
                 f"--range 0,60: extend {ranged.extend}, label {ranged.label!r}")


def rule_ticks(work):
    cases = [
        ("season", season_values()), ("season", np.array([0.0, 1.0, 3.0])),
        ("r0", np.array([0.0, 0.4, 1.3])), ("r0", np.linspace(0, 40, 50)),
        ("spread", np.array([0.0, 0.004, 0.02])), ("spread", np.array([0.0, 250.0])),
        ("log", np.array([3.0, 5.0, 7.0])), ("log", np.array([0.0, 1.0, 1e5])),
        ("log", np.array([0.0, 12.0, 19.0])), ("log", np.array([1e-9, 1e5])),
    ]
    for kind, values in cases:
        scale = maps.Scale(kind, values, "label")
        low, high = scale.norm.vmin, scale.norm.vmax
        inside = [t for t in scale.ticks if low - 1e-9 * abs(low) <= t <= high + 1e-9 * abs(high)]
        checks.check(len(inside) >= 4, f"{kind} scale of {values.min()}..{values.max()}: ticks "
                     f"{scale.ticks} on {low:g}..{high:g}")


def rule_log_range(work):
    """A log scale's ends and the decades it names are the data's: from the smallest value
    above 0 to the largest, or the six decades below the largest (no more, no fewer) with
    the rest in the arrow; its decade ticks run from end to end."""
    cases = [  # values, expected low, high, words, decade ticks
        (np.array([0.0, 1e-9, 2.0, 1e3]), 1e-3, 1e3, "six decades below the largest", 7),
        (np.array([0.0, 3e-5, 1e2]), 1e-4, 1e2, "six decades below the largest", 7),
        (np.array([0.5, 7.0, 5e4]), 0.5, 5e4, "from the smallest value above 0", 5),
        (np.array([0.0, 1e-3, 1e3]), 1e-3, 1e3, "from the smallest value above 0", 7),
    ]
    for values, low, high, words, decades in cases:
        scale = maps.Scale("log", values, "label")
        ends = (scale.norm.vmin, scale.norm.vmax)
        checks.check(np.allclose(ends, (low, high), rtol=1e-12) and words in scale.label
                     and scale.extend == ("min" if "six" in words else "neither"),
                     f"log scale of {values}: {ends}, extend {scale.extend}, {scale.label!r}")
        exponents = [round(math.log10(t), 9) for t in scale.ticks]
        whole = [e for e in exponents if e == int(e)]
        checks.check(len(whole) == decades and 10 ** whole[0] >= low * (1 - 1e-9)
                     and 10 ** whole[-1] <= high * (1 + 1e-9)
                     and whole == list(range(int(whole[0]), int(whole[0]) + decades)),
                     f"log scale of {values}: ticks {scale.ticks}, {decades} decades expected")
    # the drawn map says the same words as its scale
    density = [np.array([[0.0, 1e-9], [2.0, 1e3]]) * (m + 1) for m in range(12)]
    tif = mf.write_output(work, "density", density, GRID["west"], GRID["north"], GRID["step"])
    png = os.path.join(work, "density.png")
    maps.draw(png, tif, None, QUANTITIES[4], CONTEXT, dict(borders=False))
    text = mf.read_png(png)[1].get("Description", "")
    checks.check("six decades below the largest" in text, f"a drawn log map's scale: {text!r}")


# --- sea apart from missing land data --------------------------------------------------------------
def rule_sea_missing(work):
    values = season_values()
    classes = np.full((6, 8), SUITABLE)
    values[:, :2], classes[:, :2] = NAN, 0        # sea
    values[2, 4], classes[2, 4] = NAN, 1          # land, a covariate missing
    values[3, 5] = NAN                            # complete data but no value written
    tif = mf.write_output(work, "brinmoor_deng", [values], GRID["west"], GRID["north"],
                          GRID["step"], classes=classes)
    for classes_path, sea_hatched in ((os.path.join(work, "cell_classes.tif"), False), (None, True)):
        png = os.path.join(work, f"sea_{sea_hatched}.png")
        maps.draw(png, tif, classes_path, SEASON, CONTEXT, dict(borders=False))
        pixels, _ = mf.read_png(png)
        box = only_frame(pixels)

        def hatched(r, c):
            """A missing cell: the hatch's face and its lines both inside the cell."""
            y, x = mf.cell_pixel(box, 6, 8, r, c)
            half = int((box[2] - box[0]) / 8 / 3)
            block = pixels[y - half:y + half, x - half:x + half].reshape(-1, 3)
            face = any(near(p, mf.rgb(maps.MISSING_FACE), 10) for p in block)
            line = any(near(p, mf.rgb(maps.MISSING_HATCH), 40) for p in block)
            return face and line
        y, x = mf.cell_pixel(box, 6, 8, 3, 0)
        if sea_hatched:
            checks.check(hatched(3, 0), "without cell classes a NaN cell is not drawn as no data")
        else:
            checks.check(near(pixels[y, x], mf.rgb(maps.BACKGROUND), 2) and not hatched(3, 0),
                         f"a sea cell is drawn {pixels[y, x]}, not as the background")
        checks.check(hatched(2, 4), f"a land cell with a covariate missing is not hatched "
                     f"(classes {'given' if classes_path else 'absent'})")
        checks.check(hatched(3, 5), "a land cell without a value is not hatched")
        checks.check(not hatched(4, 4), "a cell with a value is hatched")


# --- climatically unsuitable cells apart on every map ------------------------------------------
def rule_unsuitable(work):
    """Cells the programs did not simulate, climatically unsuitable or of 10 or fewer
    people (their values 0), have their class's colour on every kind of map, apart from a
    suitable cell's 0 (no season, R0 0, no vectors) and from each other, and a legend
    entry; a suitable cell's 0 keeps its own colour, and a cell of 10 or fewer people with
    a value (calverin's density) is drawn by its value."""
    classes = np.full((6, 16), SUITABLE)  # cells under 100 pixels high: no dark one is a frame
    classes[2, 2:4] = UNSUITABLE
    classes[4, 1:3] = FEW_PEOPLE
    unsuitable, few = mf.rgb(maps.UNSUITABLE_COLOUR), mf.rgb(maps.FEW_PEOPLE_COLOUR)
    for quantity in QUANTITIES:
        monthly = quantity["monthly"]
        values = np.full((6, 16), 1.2)  # light on every scale: the frame stays apart
        values[3, 4], values[4, 4] = 0.5, 3.0
        values[2, 2:4] = 0.0   # unsuitable
        values[4, 1] = 0.0     # 10 or fewer people, not simulated; (4, 2) simulated, 1.2
        values[1, 1] = 0.0     # suitable, 0
        bands = [values] * (12 if monthly else 1)
        directory = os.path.join(work, quantity["name"].format(d="deng"))
        tif = mf.write_output(directory, os.path.splitext(quantity["file"].format(d="deng"))[0],
                              bands, GRID["west"], GRID["north"], GRID["step"], classes=classes)
        png = os.path.join(directory, "map.png")
        maps.draw(png, tif, os.path.join(directory, "cell_classes.tif"), quantity, CONTEXT,
                  dict(borders=False))
        pixels, _ = mf.read_png(png)
        box = mf.frames(pixels)[0]
        at = lambda r, c: pixels[mf.cell_pixel(box, 6, 16, r, c)]  # noqa: E731
        name = quantity["name"]
        checks.check(near(at(2, 2), unsuitable) and near(at(2, 3), unsuitable),
                     f"{name}: unsuitable cells drawn {at(2, 2)}, {at(2, 3)}")
        checks.check(near(at(4, 1), few) and near(at(4, 2), at(0, 0), 2),
                     f"{name}: cells of 10 or fewer people drawn {at(4, 1)} (0), {at(4, 2)} (1.2, "
                     f"as {at(0, 0)})")
        checks.check(not near(at(1, 1), unsuitable, 40) and not near(at(1, 1), few, 40)
                     and not near(unsuitable, few, 40),
                     f"{name}: a suitable 0 drawn {at(1, 1)}, too near a class drawn apart")
        outside = pixels.copy()
        for frame in mf.frames(pixels):
            outside[frame[1]:frame[3] + 1, frame[0]:frame[2] + 1] = 255
        for colour, what in ((unsuitable, "unsuitable cells"), (few, "10 or fewer people")):
            swatch = (np.abs(outside.astype(int) - colour).max(axis=2) <= 2).sum()
            checks.check(swatch > 20, f"{name}: no legend entry for {what} ({swatch} pixels)")


# --- options, through the maps command line -----------------------------------------------------------
def maps_cli(*args):
    return fx.tool(tools, "maps.py", *args)


def rule_options(work):
    r0 = np.stack([np.full((6, 8), 0.1 + month * 0.2) for month in range(12)])
    classes = np.full((6, 8), SUITABLE)
    metadata = dict(species="albopictus", disease="deng", area="synth", continent="europe")
    mf.write_output(work, "R0_deng", r0, GRID["west"], GRID["north"], GRID["step"], metadata,
                    classes)
    season = season_values()
    season[0, 0] = 25.0
    mf.write_output(work, "brinmoor_deng", [season], GRID["west"], GRID["north"], GRID["step"],
                    metadata)

    def run(name, *args):
        out_dir = os.path.join(work, name)
        status, out, err = maps_cli(work, "--out", out_dir, "--no-borders", *args)
        checks.check(status == 0 and err == "", f"maps {' '.join(args)}: status {status}, {err!r}")
        checks.check(sorted(out.split()) == sorted(os.path.join(out_dir, f"{b}.png")
                                                   for b in ("R0_deng", "brinmoor_deng")),
                     f"maps {' '.join(args)} printed {out!r}")
        return {b: mf.read_png(os.path.join(out_dir, f"{b}.png")) for b in ("R0_deng", "brinmoor_deng")}

    default = run("default")
    # a user's matplotlibrc asking for a layout engine of its own draws the same maps
    rc = os.path.join(work, "matplotlibrc")
    with open(rc, "w") as out:
        out.write("figure.autolayout: True\n")
    out_dir = os.path.join(work, "rc")
    status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "maps.py"), work, "--out",
                             out_dir, "--no-borders"], env=dict(os.environ, MATPLOTLIBRC=rc))
    checks.check(status == 0 and err == "", f"maps with figure.autolayout in the matplotlibrc: "
                 f"status {status}, {err[-300:]!r}")
    for base in ("R0_deng", "brinmoor_deng") if status == 0 else ():
        checks.check(np.array_equal(mf.read_png(os.path.join(out_dir, f"{base}.png"))[0],
                                    default[base][0]),
                     f"{base}: figure.autolayout in the matplotlibrc changed the map")
    checks.check("Aedes albopictus, dengue, area synth, Europe" in default["brinmoor_deng"][1]["Title"],
                 f"default title {default['brinmoor_deng'][1]['Title']!r}")
    other = run("continent", "--continent", "americas")["brinmoor_deng"][1]["Title"]
    checks.check(other.endswith("area synth, the Americas"), f"--continent americas: title {other!r}")
    checks.check(len(mf.frames(default["R0_deng"][0])) == 4, "twelve months not in 4 columns")
    small = run("dpi", "--dpi", "50")
    ratio = small["brinmoor_deng"][0].shape[1] / default["brinmoor_deng"][0].shape[1]
    checks.check(abs(ratio - 0.5) < 0.02, f"--dpi 50 gave {ratio:.3f} of the default width")
    for months, panels in (("6-7", 2), ("3", 1), ("1,4,7", 3)):
        got = run(f"months{panels}", "--months", months)
        checks.check(len(mf.frames(got["R0_deng"][0])) == panels,
                     f"--months {months}: {len(mf.frames(got['R0_deng'][0]))} panels")
    titled = run("title", "--title", "Figure 3: season", "--label", "Po valley")
    checks.check(titled["brinmoor_deng"][1]["Title"] == "Figure 3: season",
                 f"--title gave {titled['brinmoor_deng'][1]['Title']!r}")
    labelled = run("label", "--label", "Po valley")
    title = labelled["brinmoor_deng"][1]["Title"]
    checks.check("Po valley" in title and "synth" not in title, f"--label gave {title!r}")
    ranged = run("range", "--range", "0,50")
    pixels, text = ranged["brinmoor_deng"]
    box = only_frame(pixels)
    cell = pixels[mf.cell_pixel(box, 6, 8, 0, 0)]
    checks.check(near(cell, cmap_rgb("YlOrRd", 0.5, 0.12), 8) and "set by --range" in text["Description"],
                 f"--range 0,50: 25 days drawn {cell}, scale {text['Description']!r}")
    grey = run("cmap", "--cmap", "Greys", "--range", "0,400")  # light cells: the frame stays apart
    pixels, _ = grey["brinmoor_deng"]
    cell = pixels[mf.cell_pixel(only_frame(pixels), 6, 8, 4, 4)]
    checks.check(np.ptp(cell.astype(int)) <= 2 and 30 < cell[0] < 230, f"--cmap Greys drew {cell}")
    for bad in (["--months", "0-13"], ["--months", "x"], ["--range", "5,1"], ["--range", "1"],
                ["--cmap", "no-such-map"], ["--dpi", "5"], [os.path.join(work, "absent.tif")],
                ["--out", "/proc/no-maps-here"]):
        status, out, err = maps_cli(work, "--out", os.path.join(work, "bad"), *bad)
        checks.check(status == 1 and out == "" and len(err.splitlines()) == 1
                     and err.startswith("error: "), f"maps {bad}: status {status}, {err!r}")
        checks.check(not os.path.exists(os.path.join(work, "bad", "brinmoor_deng.png")),
                     f"maps {bad} wrote a map")


# --- the GeoTIFF is read at the figure's resolution ----------------------------------------------------
def rule_decimated(work):
    columns, rows = 3000, 200
    values = np.tile(np.arange(columns, dtype=np.float64) % 97, (rows, 1))
    values[:, :50] = 0.0
    tif = mf.write_output(work, "brinmoor_deng", [values], -10.0, 60.0, 0.01)
    raster = maps.Raster(tif, 650, 1950)
    checks.check(raster.values.shape == (1, 200, 650), f"read as {raster.values.shape}")
    checks.check((raster.west, raster.east, raster.north) == (-10.0, 20.0, 60.0),
                 f"edges {raster.west} {raster.east} {raster.north}")
    png = os.path.join(work, "wide.png")
    maps.draw(png, tif, None, SEASON, CONTEXT, dict(borders=False))
    pixels, _ = mf.read_png(png)
    checks.check(pixels.shape[1] < 1200, f"a map of {pixels.shape} pixels")


def rule_full_range(work):
    """A map read decimated takes its scale and the figures it quotes from every cell: a
    planted column of 265.5-day cells that the sample misses sets the scale's top (300, not
    the sample's 250) and is the longest season quoted, and the words say the map is a
    sample. The same through maps.py and through the exporter (whose blocks give it)."""
    inf = math.inf
    for arrays, expected in (  # the extremes: top, low (above 0), bottom, of finite values
            ([np.array([])], (-inf, inf, inf)), ([np.array([NAN, NAN])], (-inf, inf, inf)),
            ([np.array([inf, 3.0, -inf, 0.0])], (3.0, 3.0, 0.0)), ([np.zeros(3)], (0.0, inf, 0.0)),
            ([np.array([-1.0, NAN, 2.5, 0.1]), np.array([[7.0], [0.01]])], (7.0, 0.01, -1.0))):
        found = maps.extremes_of(arrays)
        checks.check((found["top"], found["low"], found["bottom"]) == expected,
                     f"extremes of {arrays}: {found}, expected {expected}")
    columns, rows = 3000, 40
    values = np.tile(np.linspace(0.0, 249.0, columns), (rows, 1))
    sampled = {int((i + 0.5) * columns / 650) for i in range(650)}
    planted = next(c for c in range(1000, columns) if c not in sampled and c + 1 not in sampled)
    values[:, planted] = 265.5
    tif = mf.write_output(work, "brinmoor_deng", [values], -10.0, 60.0, 0.01)
    raster = maps.Raster(tif, 650, 1950)
    checks.check(raster.values.max() < 250, "the fixture's sample holds the planted column")
    png = os.path.join(work, "full.png")
    maps.draw(png, tif, None, SEASON, CONTEXT, dict(borders=False))
    words = mf.read_png(png)[1].get("Description", "")
    checks.check("0 to 300" in words and "265.5 days" in words and "figures of all cells" in words,
                 f"a decimated map's scale: {words!r}")
    r0 = np.tile(np.linspace(0.0, 1.8, columns), (rows, 1))
    r0[:, planted] = 3.1
    scale = maps.Scale("r0", maps.Raster(mf.write_output(work + "/r0", "R0_deng", [r0] * 12, -10.0,
                                                         60.0, 0.01), 650, 1950).values,
                       "R0", extremes=maps.geotiff_extremes(work + "/r0/R0_deng.tif", range(12)))
    checks.check(scale.extend == "max", f"R0 above the scale in a column the sample misses: "
                 f"extend {scale.extend}")
    # the exporter: an area of the same grid, its lines in blocks of a row
    root = os.path.join(work, "project")
    area, exp = os.path.join(root, "input_files", "wide"), os.path.join(root, "exp", "albopictus", "wide")
    os.makedirs(area)
    os.makedirs(exp)
    with open(os.path.join(area, "lm_clim_covariates_wide.csv"), "w") as cov, \
            open(os.path.join(exp, "brinmoor_deng.txt"), "w") as out:
        for r in range(4):
            for c in range(columns):
                cov.write(f"{-10.0 + (c + 0.5) * 0.01!r}\t{60.0 - (r + 0.5) * 0.01!r}\t1\t1\t1\t300\t1\t1\t100\n")
                out.write(f"{values[r, c]:.1f}\n")
    status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "export_outputs.py"), "--root", root,
                             "--area", "wide", "--species", "albopictus", "--formats", "png", "--out",
                             f"{work}/exported"], env=dict(os.environ, GIS_BLOCK_BYTES="1"))
    words = mf.read_png(f"{work}/exported/brinmoor_deng.png")[1].get("Description", "") \
        if status == 0 else err
    checks.check("0 to 300" in words and "265.5 days" in words,
                 f"the exporter's decimated map: status {status}, {words!r}")


# --- the exporter: cell classes and maps from its GeoTIFFs ----------------------------------------------
def rule_exporter(work):
    root = os.path.join(work, "project")
    area = os.path.join(root, "input_files", "tiny")
    exp = os.path.join(root, "exp", "albopictus", "tiny")
    os.makedirs(area)
    os.makedirs(exp)
    cells = [(lon, lat) for lat in (45.5, 45.0) for lon in (7.0, 7.5, 8.0, 8.5)]
    # each cell's kind and the class the programs give it: a line without its population
    # field carries the line before's (100 people), as the programs read it
    kinds = ["sea", "nocov", "full", "nopop", "few", "cold", "march", "short"]
    expected = [[0, 1, 4, 1], [2, 3, 0, 4]]
    with open(os.path.join(area, "lm_clim_covariates_tiny.csv"), "w") as cov, \
            open(os.path.join(area, "wc_temp_tiny.csv"), "w") as temp:
        for (lon, lat), kind in zip(cells, kinds):
            fields = ["nan"] * 7 if kind == "sea" else ["1", "1", "1", "300", "1", "1", "100"]
            if kind == "nocov":
                fields[0] = "nan"
            if kind == "nopop":
                fields[6] = "nan"
            if kind == "few":
                fields[6] = "10"
            if kind == "cold":
                fields[3] = "150"  # covariate 3 at 200 or below: climatically unsuitable
            if kind == "short":
                fields = fields[:6]
            cov.write("\t".join([str(lon), str(lat)] + fields) + "\n")
            months = ["nan"] * 12 if kind == "sea" else [f"{10 + m}.5" for m in range(12)]
            if kind == "march":
                months[2] = "nan"
            temp.write("\t".join(months) + "\n")
    with open(os.path.join(exp, "brinmoor_deng.txt"), "w") as out:
        out.write("nan\nnan\n12.5\nnan\n0.0\n0.0\nnan\n3.5\n")
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "tiny",
                             "--species", "albopictus", "--formats", "png", "--out", f"{work}/png")
    checks.check(status == 0, f"export --formats png: status {status}, {err!r}")
    checks.check(sorted(os.listdir(f"{work}/png")) == ["brinmoor_deng.png"],
                 f"--formats png left {sorted(os.listdir(f'{work}/png'))}")
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "tiny",
                             "--species", "albopictus", "--formats", "tif", "--out", f"{work}/tif")
    checks.check(status == 0, f"export --formats tif: status {status}, {err!r}")
    from osgeo import gdal
    dataset = gdal.Open(f"{work}/tif/cell_classes.tif")
    classes = dataset.ReadAsArray()
    checks.check(dataset.GetRasterBand(1).DataType == gdal.GDT_Byte
                 and classes.tolist() == expected, f"cell classes {classes.tolist()}, expected {expected}")
    # without the compiled reader: sea, missing data and complete data only
    status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "export_outputs.py"), "--root", root,
                             "--area", "tiny", "--species", "albopictus", "--formats", "tif", "--out",
                             f"{work}/python"], env=dict(os.environ, ARBO_CLASSES="python"))
    classes = gdal.Open(f"{work}/python/cell_classes.tif").ReadAsArray() if status == 0 else None
    checks.check(status == 0 and classes.tolist() == [[0, 1, 4, 1], [4, 4, 0, 1]],
                 f"without arbo-classes: status {status}, {err!r}, classes "
                 f"{None if classes is None else classes.tolist()}")
    checks.check(dataset.GetGeoTransform() == gdal.Open(f"{work}/tif/brinmoor_deng.tif").GetGeoTransform(),
                 "cell_classes.tif is not on the outputs' grid")


fx.run_case({name[5:]: value for name, value in globals().items() if name.startswith("rule_")},
            rule, checks)
