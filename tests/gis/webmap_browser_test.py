#!/usr/bin/python3
"""The web map in a real headless Chromium: text outputs of a small synthetic area -> the
exporter's GeoTIFFs -> webmap.py -> the page from disk. It must load without a console error,
switch layers, redraw on the month slider, show the text files' own values under the pointer
(also after the map moves) and all of a cell's values in its popup, draw the cells in the PNG
maps' colours, leave the corner cells uncovered at 1400 x 900, draw the borders with their
credit; and on a tall grid over 34-72 N, draw every row at its own latitude. A screenshot is
kept.

usage: webmap_browser_test.py TOOLS_DIR SCREENSHOT_PATH"""

import json
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy", "matplotlib", "PIL")
import numpy as np  # noqa: E402

import maps_fixture as mf  # noqa: E402

tools, screenshot = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
checks = fx.Failures()
CHROMIUM, DRIVER = fx.CHROMIUM, fx.CHROMEDRIVER

# 10 x 8 cells of 0.5 degree over the western Alps, centres 5.25..9.75 E, 47.75..44.25 N
COLUMNS, ROWS, WEST, NORTH, STEP = 10, 8, 5.0, 48.0, 0.5
SEA = {(7, 8), (7, 9), (6, 9)}   # no climate data
NO_COVARIATE = (3, 2)            # land with a covariate missing


def skip_without_browser():
    reasons = []
    if not os.access(CHROMIUM, os.X_OK):
        reasons.append(f"{CHROMIUM} is missing (Debian: chromium)")
    if not os.access(DRIVER, os.X_OK):
        reasons.append(f"{DRIVER} is missing (Debian: chromium-driver)")
    try:
        import selenium  # noqa: F401
    except ImportError:
        reasons.append(f"{sys.executable} lacks selenium (Debian: python3-selenium)")
    if reasons:
        print("SKIP: " + "; ".join(reasons) + " (bash scripts/install-deps.sh --tests installs them)")
        sys.exit(fx.SKIP)


def make_project(root):
    """The area files and the text outputs, in the programs' formats."""
    area = os.path.join(root, "input_files", "alps")
    exp = os.path.join(root, "exp", "albopictus", "alps")
    os.makedirs(area)
    os.makedirs(exp)
    cells = [(r, c) for r in range(ROWS) for c in range(COLUMNS)]
    files = {name: open(os.path.join(exp, name), "w") for name in
             ("brinmoor_deng.txt", "R0_deng.txt", "density.txt", "density_sd.txt",
              "brinmoor_deng_dist.txt")}
    with open(os.path.join(area, "lm_clim_covariates_alps.csv"), "w") as cov, \
            open(os.path.join(area, "wc_temp_alps.csv"), "w") as temp:
        for r, c in cells:
            lon, lat = WEST + (c + 0.5) * STEP, NORTH - (r + 0.5) * STEP
            sea, gap = (r, c) in SEA, (r, c) == NO_COVARIATE
            fields = ["nan"] * 7 if sea else ["1.5"] * 6 + [str(100 + 37 * (r * COLUMNS + c))]
            if gap:
                fields[1] = "nan"
            cov.write("\t".join([f"{lon:.2f}", f"{lat:.2f}"] + fields) + "\n")
            temp.write("\t".join(["nan" if sea else f"{8 + m}.25" for m in range(12)]) + "\n")
            if sea or gap:
                files["brinmoor_deng.txt"].write("nan\n")
                files["R0_deng.txt"].write("\t".join(["nan"] * 12) + "\n")
                files["density.txt"].write("\t".join(["nan"] * 12) + "\n")
                files["density_sd.txt"].write("nan\n")
                files["brinmoor_deng_dist.txt"].write("\t".join(["nan"] * 18) + "\n")
                continue
            k = r * COLUMNS + c
            files["brinmoor_deng_dist.txt"].write("\t".join(
                [f"{k * 0.0731 % 1:.4f}"] + ["12.5"] * 5 + ["0.5000"] * 12) + "\n")
            files["brinmoor_deng.txt"].write(f"{(k * 37 % 1500) / 10:.1f}\n")
            files["R0_deng.txt"].write("\t".join(f"{((k * 13 + m * 29) % 400) / 100:.2f}"
                                                 for m in range(12)) + "\n")
            files["density.txt"].write("\t".join(f"{(k * 7919 + m * 104729) % 9000000 / 7:.2f}"
                                                 for m in range(12)) + "\n")
            files["density_sd.txt"].write(f"{k * 0.123457:.6f}\n")
    for handle in files.values():
        handle.close()
    return exp


def token(exp, name, row, column, month=0):
    with open(os.path.join(exp, name)) as lines:
        return lines.read().splitlines()[row * COLUMNS + column].split("\t")[month]


def build_map(root, exp, work):
    status, _, err = fx.tool(tools, "export_outputs.py", "--root", root, "--area", "alps",
                             "--species", "albopictus", "--formats", "tif,png", "--out", f"{work}/gis")
    if not checks.check(status == 0, f"export: status {status}, {err!r}"):
        checks.finish()
    web = f"{work}/web"
    with open(os.path.join(exp, "brinmoor_deng_europe.run.json"), "w") as record:
        json.dump(dict(program="brinmoor", version="test", species="albopictus", disease="deng",
                       continent="europe", area="alps", iterations=10, gsl_rng_type="mt19937",
                       gsl_rng_seed=0, status=0, message="",
                       table=dict(path="input_files/albopictus_alpha_w_k_m.txt", size=1,
                                  checksum="x")), record)
    with open(os.path.join(exp, "calverin_zika_americas.run.json"), "w") as record:
        record.write("{}")  # another disease's: not this map's
    with open(os.path.join(exp, "calverin_deng_europe.run.json"), "w") as record:
        record.write('{"program": "calverin", ')  # cut short: said, and the map made without
    for attempt in (1, 2):  # the second replaces the first whole
        status, out, err = fx.tool(tools, "webmap.py", f"{work}/gis", "--out", web, "--label",
                                   "western Alps", "--run", exp)
        checks.check(status == 0 and out.strip() == f"{web}/index.html"
                     and err.startswith("note: ") and "calverin_deng_europe.run.json: not read" in err
                     and len(err.splitlines()) == 1,
                     f"webmap.py (run {attempt}): status {status}, out {out!r}, err {err!r}")
    # distributions of another area's length: refused in one line, the web map left as it was
    dist = os.path.join(exp, "brinmoor_deng_dist.txt")
    os.rename(dist, dist + ".whole")
    with open(dist + ".whole") as whole, open(dist, "w") as short:
        short.writelines(whole.readlines()[:-1])
    before = os.listdir(f"{web}/data")
    status, _, err = fx.tool(tools, "webmap.py", f"{work}/gis", "--out", web, "--run", exp)
    said = err.splitlines()
    checks.check(status == 1 and said and said[-1].startswith("error: ")
                 and "brinmoor_deng_dist.txt" in said[-1]
                 and all(line.startswith("note: ") for line in said[:-1])
                 and os.listdir(f"{web}/data") == before,
                 f"webmap.py with short distributions: status {status}, {err!r}")
    os.replace(dist + ".whole", dist)
    checks.check(not [n for n in os.listdir(work) if n.startswith(".web")],
                 f"webmap.py left {os.listdir(work)}")
    os.makedirs(f"{work}/mine")
    with open(f"{work}/mine/notes.txt", "w") as notes:
        notes.write("keep me\n")
    status, _, err = fx.tool(tools, "webmap.py", f"{work}/gis", "--out", f"{work}/mine")
    checks.check(status == 1 and err.startswith("error: ") and len(err.splitlines()) == 1
                 and os.listdir(f"{work}/mine") == ["notes.txt"],
                 f"webmap.py over a directory of other files: status {status}, {err!r}")
    status, _, err = fx.tool(tools, "webmap.py", f"{work}/gis", "--out", f"{work}/thinned",
                             "--max-cells", "20")
    checks.check(status == 0, f"webmap.py --max-cells 20: status {status}, {err!r}")
    return web, f"{work}/thinned"


def start_browser():
    driver = fx.start_chromium("--window-size=1400,900", "--force-device-scale-factor=1")
    # the page itself 1400 x 900, whatever the window's frame takes
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           dict(width=1400, height=900, deviceScaleFactor=1, mobile=False))
    return driver


def wait_for(driver, script, what, seconds=30):
    return fx.page_holds(driver, script, seconds) or checks.check(False, f"timed out waiting for {what}")


def drawn(driver, key):
    return wait_for(driver, f"return document.getElementById('map').getAttribute('data-drawn') "
                            f"=== '{key}'", f"layer {key} to be drawn")


def open_page(driver, index):
    driver.get(f"file://{index}")
    return wait_for(driver, "return window.webmapReady === true", f"{index} to be ready")


def point_of(driver, lat, lon):
    return driver.execute_script(
        "var p = WEBMAP.map().latLngToContainerPoint([arguments[0], arguments[1]]);"
        "return [Math.round(p.x), Math.round(p.y)];", lat, lon)


def container_point(driver, row, column, north=NORTH, west=WEST, step=STEP):
    return point_of(driver, north - (row + 0.5) * step, west + (column + 0.5) * step)


def move_to(driver, x, y, click=False):
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    element = driver.find_element(By.ID, "map")
    size = element.size
    actions = ActionChains(driver).move_to_element_with_offset(
        element, x - size["width"] // 2, y - size["height"] // 2)
    (actions.click() if click else actions).perform()


def value_box(driver):
    from selenium.webdriver.common.by import By
    box = driver.find_element(By.ID, "webmap-value")
    return box.text, box.get_attribute("data-value")


def hover(driver, row, column, **grid):
    """Moves the pointer over a cell's centre; returns the value box's text and value."""
    move_to(driver, *container_point(driver, row, column, **grid))
    return value_box(driver)


def screen(driver):
    path = screenshot + ".part.png"
    driver.save_screenshot(path)
    pixels, _ = mf.read_png(path)
    os.remove(path)
    return pixels.astype(int)


def cell_colour(pixels, x, y):
    """The colour most of a small patch around (x, y) has: a border line across the patch
    does not change it."""
    patch = pixels[y - 2:y + 3, x - 2:x + 3].reshape(-1, 3)
    colours, counts = np.unique(patch, axis=0, return_counts=True)
    return colours[counts.argmax()]


def pixel(driver, row, column):
    x, y = container_point(driver, row, column)
    return cell_colour(screen(driver), x, y)


def choose_layer(driver, name):
    from selenium.webdriver.common.by import By
    driver.find_element(By.XPATH, f"//label[.//span[normalize-space()='{name}']]//input").click()


def png_colour(tif, values):
    """The PNG maps' colour of each value: the scale maps.py fits to the GeoTIFF's data."""
    sys.path.insert(0, tools)
    import maps
    from catalogue import quantity_of
    from osgeo import gdal
    quantity, _ = quantity_of(tif)
    data = gdal.Open(tif).ReadAsArray().astype(np.float64)
    scale = maps.Scale(quantity["scale"], data, quantity["bar"])
    values = np.asarray(values, dtype=np.float64)[None, :]
    return maps.cell_colours(values, scale)[0, :, :3].astype(int), scale


def class_of(gis, row, column):
    """The exporter's class of a cell: its code and its name in cell_classes.tif's metadata."""
    import re
    from osgeo import gdal
    dataset = gdal.Open(os.path.join(gis, "cell_classes.tif"))
    code = int(dataset.ReadAsArray()[row, column])
    names = dict((int(c), n.strip()) for c, n in re.findall(
        r"(\d+) = (.*?)(?=, \d+ = |$)", dataset.GetMetadataItem("classes") or ""))
    return code, names.get(code)


def apart_colour(gis, row, column, value):
    """The colour the PNG maps draw a cell of a class not simulated in, where its value is 0
    or none; None where the cell is drawn by its value."""
    sys.path.insert(0, tools)
    import maps
    code, _ = class_of(gis, row, column)
    if code in maps.APART and not abs(value) > 0:
        return np.array([int(maps.APART[code][0][k:k + 2], 16) for k in (1, 3, 5)])
    return None


def check_png_colours(driver, gis, exp):
    """Cells drawn in the PNG maps' colours: the cells' pixels against the exporter's PNG
    maps' pixels and the colours of maps.py's scale, and the page's colour of values across
    each scale (its ends, 1 on the R0 scale, beyond the ends)."""
    cells = [(0, 0), (2, 3), (4, 5), (5, 6), (1, 4), (6, 2)]
    for name, layer, tif, file, month in (
            ("Season length (dengue)", "brinmoor_deng_0", "brinmoor_deng.tif", "brinmoor_deng.txt", 0),
            ("R0 (dengue)", "R0_deng_2", "R0_deng.tif", "R0_deng.txt", 2),
            ("Density", "density_2", "density.tif", "density.txt", 2)):
        choose_layer(driver, name)
        if not drawn(driver, layer):
            continue
        values = [float(token(exp, file, r, c, month)) for r, c in cells]
        expected, scale = png_colour(os.path.join(gis, tif), values)
        png, _ = mf.read_png(os.path.join(gis, tif.replace(".tif", ".png")))
        png = png.astype(int)
        boxes = mf.frames(png)  # the top row of panels: January to April of a monthly map
        pixels = screen(driver)
        for (row, column), value, want in zip(cells, values, expected):
            apart = apart_colour(gis, row, column, value)
            want = want if apart is None else apart
            got = cell_colour(pixels, *container_point(driver, row, column))
            checks.check(np.abs(got - want).max() <= 1,
                         f"{layer} cell {row} {column} ({value}): drawn {got}, the PNG scale's {want}")
            if len(boxes) > month:
                y, x = mf.cell_pixel(boxes[month], ROWS, COLUMNS, row, column)
                drawn_png = cell_colour(png, x, y)
                checks.check(np.abs(got - drawn_png).max() <= 1,
                             f"{layer} cell {row} {column} ({value}): drawn {got}, in the PNG map "
                             f"{drawn_png}")
            else:
                checks.check(False, f"{tif}: {len(boxes)} panels found in its PNG map")
        low, high = float(scale.norm.vmin), float(scale.norm.vmax)
        probes = [low, high, high * 1.5, low + (high - low) * 0.37, (low + high) / 2]
        probes += [1.0, 0.999, 1.001, 1.37, 3.9] if scale.mark_one else [low * 0.5]
        expected, _ = png_colour(os.path.join(gis, tif), probes)
        for value, want in zip(probes, expected):
            got = driver.execute_script("return WEBMAP.colourOf(arguments[0], arguments[1])",
                                        layer.rsplit("_", 1)[0], value)
            checks.check(got is not None and np.array_equal(mf.rgb(got), want),
                         f"{layer}: the page colours {value!r} {got}, the PNG maps {want}")


def covered_corners(driver):
    """The corner cells (their centres and inner corners) that a panel covers."""
    covered = []
    for row, column in ((0, 0), (0, COLUMNS - 1), (ROWS - 1, 0), (ROWS - 1, COLUMNS - 1)):
        for dy, dx in ((0.5, 0.5), (0.05, 0.05), (0.05, 0.95), (0.95, 0.05), (0.95, 0.95)):
            x, y = point_of(driver, NORTH - (row + dy) * STEP, WEST + (column + dx) * STEP)
            over = driver.execute_script(
                "var e = document.elementFromPoint(arguments[0], arguments[1]);"
                "return e && e.closest('.leaflet-control') ? e.closest('.leaflet-control').className : null;", x, y)
            if over:
                covered.append((row, column, dy, dx, over))
    return covered


def check_corners(driver):
    """At 1400 x 900 no panel covers a corner cell; each panel folds to its header and back."""
    from selenium.webdriver.common.by import By
    covered = covered_corners(driver)
    checks.check(not covered, f"corner cells under a panel at 1400 x 900: {covered}")
    for name, body in (("legend", "webmap-bar"), ("info", "webmap-value"),
                       ("layers", "leaflet-control-layers-list")):
        panel = driver.find_element(By.ID, f"webmap-{name}-panel")
        tall = panel.size["height"]
        panel.find_element(By.CLASS_NAME, "webmap-toggle").click()
        folded = panel.size["height"]
        inside = panel.find_element(By.XPATH, f".//*[@id='{body}' or contains(@class, '{body}')]")
        shown = inside.is_displayed()
        panel.find_element(By.CLASS_NAME, "webmap-toggle").click()
        checks.check(folded < tall and not shown and panel.size["height"] == tall
                     and inside.is_displayed(),
                     f"the {name} panel folds from {tall} px to {folded} px ({body} shown: "
                     f"{shown}) and back to {panel.size['height']} px")


def check_narrow(driver, web):
    """In a small window the first view still leaves the corner cells uncovered."""
    driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                           dict(width=760, height=560, deviceScaleFactor=1, mobile=False))
    try:
        open_page(driver, f"{web}/index.html")
        covered = covered_corners(driver)
        checks.check(not covered, f"corner cells under a panel at 760 x 560: {covered}")
    finally:
        driver.execute_cdp_cmd("Emulation.setDeviceMetricsOverride",
                               dict(width=1400, height=900, deviceScaleFactor=1, mobile=False))


def check_moves(driver, exp):
    """The value box follows the map under a still pointer."""
    hover(driver, 2, 3)
    width = container_point(driver, 2, 4)[0] - container_point(driver, 2, 3)[0]
    driver.execute_script("WEBMAP.map().panBy([arguments[0], 0], {animate: false});", width)
    text, value = value_box(driver)
    expected = token(exp, "brinmoor_deng.txt", 2, 4)
    checks.check(value == expected and f"{expected} days" in text,
                 f"after the map moved one cell, the box shows {text!r}; the cell now under the "
                 f"pointer has {expected}")
    driver.execute_script("WEBMAP.map().panBy([arguments[0], 0], {animate: false});", -width)


def popup_rows(driver):
    return driver.execute_script(
        "var out = {}; document.querySelectorAll('.webmap-popup tr[data-layer]').forEach(function (r) {"
        "  out[r.getAttribute('data-layer')] = r.getAttribute('data-value'); });"
        "var c = document.querySelector('.webmap-popup [data-class]');"
        "var s = document.querySelector('.webmap-popup tr[data-layer=\"R0_deng\"] + tr svg');"
        "return [out, c ? c.textContent : null, s ? s.getAttribute('data-values') : null,"
        "        s ? s.querySelectorAll('polyline').length : 0];")


def check_popup(driver, exp, gis):
    """A click shows every layer's value of the cell (the month's for monthly ones), its class
    its population and P(season > 0) (the distributions' first column), and its 12 months of
    R0; the month slider updates it."""
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    row, column = 4, 5
    move_to(driver, *container_point(driver, row, column), click=True)
    wait_for(driver, f"return document.getElementById('map').getAttribute('data-popup') === '{row} {column} 2'",
             "the popup of cell 4 5 in March")
    values, kind, r0_year, lines = popup_rows(driver)
    expected = {"brinmoor_deng": token(exp, "brinmoor_deng.txt", row, column),
                "R0_deng": token(exp, "R0_deng.txt", row, column, 2),
                "density": token(exp, "density.txt", row, column, 2),
                "density_sd": token(exp, "density_sd.txt", row, column),
                "population": str(100 + 37 * (row * COLUMNS + column)),
                "p_season_deng": token(exp, "brinmoor_deng_dist.txt", row, column)}
    checks.check(values == expected, f"the popup of cell {row} {column} shows {values}, the text files {expected}")
    _, name = class_of(gis, row, column)
    checks.check(kind == f"Class: {name}", f"the popup's class reads {kind!r}, the exporter's {name!r}")
    year = "\t".join(token(exp, "R0_deng.txt", row, column, m) for m in range(12))
    checks.check(r0_year == year.replace("\t", " ") and lines == 1,
                 f"the popup's R0 curve holds {r0_year!r} in {lines} lines; the text file {year!r}")
    driver.find_element(By.ID, "webmap-month").send_keys(Keys.ARROW_RIGHT)
    wait_for(driver, f"return document.getElementById('map').getAttribute('data-popup') === '{row} {column} 3'",
             "the popup to follow the slider to April")
    values, _, _, _ = popup_rows(driver)
    checks.check(values.get("R0_deng") == token(exp, "R0_deng.txt", row, column, 3),
                 f"the popup in April shows R0 {values.get('R0_deng')}")
    driver.find_element(By.ID, "webmap-month").send_keys(Keys.ARROW_LEFT)
    drawn(driver, "R0_deng_2")
    move_to(driver, *container_point(driver, 7, 9), click=True)  # the sea
    wait_for(driver, "return document.getElementById('map').getAttribute('data-popup') === '7 9 2'",
             "the popup of a sea cell")
    values, kind, r0_year, lines = popup_rows(driver)
    checks.check(set(values.values()) == {"nan"} and kind.startswith("Class: no climate data")
                 and lines == 0 and r0_year == " ".join(["nan"] * 12),
                 f"a sea cell's popup: {values}, {kind!r}, {r0_year!r}, {lines} lines")
    driver.execute_script("WEBMAP.map().closePopup();")


def browse(web, thinned, exp, gis, tall):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    driver = start_browser()
    try:
        open_page(driver, f"{web}/index.html")
        drawn(driver, "brinmoor_deng_0")
        check_corners(driver)
        # the value under the pointer is the text file's own number
        text, value = hover(driver, 2, 3)
        expected = token(exp, "brinmoor_deng.txt", 2, 3)
        checks.check(value == expected and f"{expected} days" in text,
                     f"season at row 2 column 3: shown {text!r}, the text file has {expected}")
        text, _ = hover(driver, 7, 9)
        checks.check("no climate data" in text, f"a sea cell shows {text!r}")
        text, _ = hover(driver, *NO_COVARIATE)
        checks.check("a covariate or the population" in text,
                     f"a cell with a covariate missing shows {text!r}")
        check_moves(driver, exp)
        subtitle = driver.find_element(By.ID, "webmap-sub").text
        record = driver.execute_script(
            "var t = document.querySelector('#webmap-run table'); return t ? t.getAttribute('data-file') + ' ' + t.textContent : null;")
        checks.check(subtitle == "Aedes albopictus, western Alps, continent europe"
                     and record and record.startswith("brinmoor_deng_europe.run.json")
                     and "mt19937" in record and "tableinput_files/albopictus_alpha_w_k_m.txt" in record
                     and "message" not in record,
                     f"the title reads {subtitle!r}, the run record {record!r}")
        # the layer switch, then the month slider
        choose_layer(driver, "R0 (dengue)")
        drawn(driver, "R0_deng_0")
        january = pixel(driver, 4, 5)
        slider = driver.find_element(By.ID, "webmap-month")
        slider.send_keys(Keys.ARROW_RIGHT, Keys.ARROW_RIGHT)
        drawn(driver, "R0_deng_2")
        label = driver.find_element(By.ID, "webmap-month-label").text
        checks.check(label == "March", f"the slider's month reads {label!r}")
        march = pixel(driver, 4, 5)
        jan_value, mar_value = (token(exp, "R0_deng.txt", 4, 5, m) for m in (0, 2))
        checks.check(jan_value == mar_value or np.abs(january - march).max() > 10,
                     f"the cell's colour did not change from January ({jan_value}, {january}) "
                     f"to March ({mar_value}, {march})")
        text, value = hover(driver, 5, 6)
        expected = token(exp, "R0_deng.txt", 5, 6, 2)
        checks.check(value == expected and "March" in text,
                     f"R0 in March at row 5 column 6: shown {text!r}, the text file has {expected}")
        check_popup(driver, exp, gis)
        check_png_colours(driver, gis, exp)
        choose_layer(driver, "Density")
        drawn(driver, "density_2")
        text, value = hover(driver, 1, 4)
        expected = token(exp, "density.txt", 1, 4, 2)
        checks.check(value == expected and expected in text,
                     f"density in March at row 1 column 4: shown {text!r}, the text file has {expected}")
        # the legend and the borders
        legend = driver.find_element(By.ID, "webmap-bar-label").text
        checks.check("log scale" in legend, f"the density legend reads {legend!r}")
        atlas = os.environ.get("ARBO_WORLD_ATLAS") or os.path.join(
            os.path.dirname(tools), ".deps", "node_modules", "world-atlas")
        if os.path.isfile(os.path.join(atlas, "countries-10m.json")):
            inside = driver.execute_script(
                "var box = document.getElementById('map').getBoundingClientRect(), n = 0;"
                "document.querySelectorAll('path.webmap-border').forEach(function (p) {"
                "  var r = p.getBoundingClientRect();"
                "  if (r.right > box.left && r.left < box.right && r.bottom > box.top && r.top < box.bottom) n++; });"
                "return n;")
            checks.check(inside > 0, "no border drawn inside the map")
            credit = driver.find_element(By.CLASS_NAME, "leaflet-control-attribution").text
            checks.check("Natural Earth" in credit, f"the borders' credit line reads {credit!r}")
        else:
            print("note: npm's world-atlas is not installed: the borders are not checked")
        driver.save_screenshot(screenshot)
        errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
        checks.check(not errors, f"console messages: {errors}")
        checks.check(driver.execute_script("return typeof window.webmapLoadMs") == "number",
                     "the page did not record its load time")
        check_narrow(driver, web)
        check_thinned(driver, thinned, exp)
        check_tall(driver, tall)
    finally:
        driver.quit()


def check_thinned(driver, thinned, exp):
    """10 x 8 cells held as 5 x 4: the page says so, and a value shown is one of the 2 x 2
    cells' under the pointer."""
    from selenium.webdriver.common.by import By
    open_page(driver, f"{thinned}/index.html")
    note = driver.find_element(By.ID, "webmap-grid").text
    checks.check("thinned to 5 x 4: one cell of each 2 x 2 block" in note, f"the thinned page says {note!r}")
    for row, column in ((1, 1), (2, 3)):  # cells of the 5 x 4 grid
        lat, lon = NORTH - (2 * row + 1) * STEP, WEST + (2 * column + 1) * STEP
        x, y = driver.execute_script(
            "var p = WEBMAP.map().latLngToContainerPoint([arguments[0], arguments[1]]);"
            "return [Math.round(p.x), Math.round(p.y)];", lat, lon)
        from selenium.webdriver.common.action_chains import ActionChains
        element = driver.find_element(By.ID, "map")
        size = element.size
        ActionChains(driver).move_to_element_with_offset(
            element, x - size["width"] // 2, y - size["height"] // 2).perform()
        value = driver.find_element(By.ID, "webmap-value").get_attribute("data-value")
        block = {token(exp, "brinmoor_deng.txt", 2 * row + i, 2 * column + j)
                 for i in (0, 1) for j in (0, 1)}
        checks.check(value in block, f"thinned cell {row} {column} shows {value}, none of {block}")


# A tall grid over 34-72 N, a third of a degree a cell: a Mercator spacing of the rows would
# put the southern rows' colours a row or more away from their cells.
TALL_ROWS, TALL_COLUMNS, TALL_WEST, TALL_NORTH, TALL_STEP = 114, 3, 10.0, 72.0, 1 / 3
TALL_CLASSES = "0 = no climate data, 1 = missing data, 2 = 10 or fewer people, 3 = unsuitable, 4 = suitable"
UNSUITABLE, FEW_PEOPLE = (5, 0), (6, 2)


def tall_value(row):
    """Each row's season: neighbouring rows far apart on the scale."""
    return (row * 47 % TALL_ROWS) * 3 + 0.5


def make_tall(work):
    from osgeo import gdal
    season = np.array([[tall_value(r)] * TALL_COLUMNS for r in range(TALL_ROWS)])
    season[0, 0] = np.nan
    # cells the programs do not simulate have no season
    season[UNSUITABLE] = season[FEW_PEOPLE] = 0
    classes = np.full(season.shape, 4)
    classes[0, 0] = 0
    classes[UNSUITABLE] = 3
    classes[FEW_PEOPLE] = 2
    directory = f"{work}/tall_gis"
    mf.write_output(directory, "brinmoor_deng", [season], TALL_WEST, TALL_NORTH, TALL_STEP,
                    dict(species="albopictus", area="tall"), classes)
    dataset = gdal.Open(f"{directory}/cell_classes.tif", gdal.GA_Update)
    dataset.SetMetadata(dict(classes=TALL_CLASSES))
    dataset = None
    status, _, err = fx.tool(tools, "webmap.py", directory, "--out", f"{work}/tall_web")
    checks.check(status == 0, f"webmap.py on the tall grid: status {status}, {err!r}")
    return f"{work}/tall_web"


def check_tall(driver, web):
    """Every row drawn at its own latitude: the colour under each row's centre and the value
    shown there are that row's; cells of classes not simulated drawn in their class's colour."""
    from selenium.webdriver.common.by import By
    open_page(driver, f"{web}/index.html")
    drawn(driver, "brinmoor_deng_0")
    for box in driver.find_elements(By.XPATH, "//label[.//span[normalize-space()="
                                              "'Borders and coastlines']]//input"):
        box.click()  # the cells alone, for their colours
    grid = dict(north=TALL_NORTH, west=TALL_WEST, step=TALL_STEP)
    values = [tall_value(r) for r in range(TALL_ROWS)]
    expected, _ = png_colour(f"{os.path.dirname(web)}/tall_gis/brinmoor_deng.tif", values)
    pixels = screen(driver)
    wrong_colour, wrong_value = [], []
    for row in range(TALL_ROWS):
        x, y = container_point(driver, row, 1, **grid)
        got = cell_colour(pixels, x, y)
        if np.abs(got - expected[row]).max() > 1:
            wrong_colour.append((row, got.tolist(), expected[row].tolist()))
        _, shown = hover(driver, row, 1, **grid)
        if shown != f"{values[row]:.1f}":
            wrong_value.append((row, shown, values[row]))
    checks.check(not wrong_colour, f"tall grid: {len(wrong_colour)} of {TALL_ROWS} rows drawn in "
                                   f"another colour than their cell's: {wrong_colour[:5]}")
    checks.check(not wrong_value, f"tall grid: {len(wrong_value)} of {TALL_ROWS} rows show "
                                  f"another value than their cell's: {wrong_value[:5]}")
    colours = {c["name"]: c["colour"] for c in driver.execute_script(
        "return Array.from(document.querySelectorAll('#webmap-keys div')).map(function (d) {"
        "  var s = d.querySelector('.webmap-swatch');"
        "  return {name: d.textContent, colour: s ? getComputedStyle(s).backgroundColor : null}; });")}
    for (row, column), name in ((UNSUITABLE, "unsuitable"), (FEW_PEOPLE, "10 or fewer people")):
        got = cell_colour(pixels, *container_point(driver, row, column, **grid))
        key = colours.get(name)
        want = np.array([int(v) for v in key[4:-1].split(",")]) if key else None
        checks.check(want is not None and np.array_equal(got, want)
                     and np.abs(got - expected[row]).max() > 10,
                     f"a cell of class {name!r} drawn {got}; its legend swatch {key}, its value's "
                     f"colour {expected[row]} (legend: {sorted(colours)})")
    # the classes as a layer: every class in its colour, the simulated cells too
    choose_layer(driver, "Cell classes")
    drawn(driver, "cell_classes_layer_0")
    pixels = screen(driver)
    keys = driver.execute_script(
        "return Array.from(document.querySelectorAll('#webmap-keys div')).map(function (d) {"
        "  return [d.textContent, getComputedStyle(d.querySelector('.webmap-swatch')).backgroundColor]; });")
    swatches = {text.split(":")[0]: np.array([int(v) for v in colour[4:-1].split(",")])
                for text, colour in keys}
    for (row, column), name in ((UNSUITABLE, "unsuitable"), (FEW_PEOPLE, "10 or fewer people"),
                                ((40, 1), "suitable")):
        got = cell_colour(pixels, *container_point(driver, row, column, **grid))
        text, _ = hover(driver, row, column, **grid)
        checks.check(name in swatches and np.array_equal(got, swatches[name])
                     and text.endswith(f"Cell classes: {name}"),
                     f"the class layer draws a {name!r} cell {got} and reads {text!r}; its "
                     f"legend: {keys}")
    checks.check([text for text, _ in keys] == ["no climate data: 1 cell", "10 or fewer people: 1 cell",
                                                "unsuitable: 1 cell", "suitable: 339 cells"],
                 f"the class layer's legend: {keys}")
    choose_layer(driver, "Season length (dengue)")
    drawn(driver, "brinmoor_deng_0")
    move_to(driver, *container_point(driver, *UNSUITABLE, **grid), click=True)
    wait_for(driver, "return document.getElementById('map').getAttribute('data-popup') === '5 0 0'",
             "the popup of an unsuitable cell")
    kind = driver.execute_script("var c = document.querySelector('.webmap-popup [data-class]');"
                                 "return c ? c.textContent : null;")
    checks.check(kind == "Class: unsuitable", f"an unsuitable cell's popup reads {kind!r}")


def main():
    skip_without_browser()
    work = tempfile.mkdtemp(prefix="webmap_browser.")
    try:
        root = os.path.join(work, "project")
        exp = make_project(root)
        web, thinned = build_map(root, exp, work)
        tall = make_tall(work)
        browse(web, thinned, exp, f"{work}/gis", tall)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


main()
