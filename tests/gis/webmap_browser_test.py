#!/usr/bin/python3
"""The web map in a real headless Chromium: text outputs of a small synthetic area -> the
exporter's GeoTIFFs -> webmap.py -> the page from disk. It must load without a console error,
switch layers, redraw on the month slider, show the text files' own values under the pointer,
draw the borders; a screenshot is kept.

usage: webmap_browser_test.py TOOLS_DIR SCREENSHOT_PATH"""

import os
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

fx.require("osgeo", "numpy", "matplotlib", "PIL")
import numpy as np  # noqa: E402

import maps_fixture as mf  # noqa: E402

tools, screenshot = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
checks = fx.Failures()
CHROMIUM, DRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"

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
             ("brinmoor_deng.txt", "R0_deng.txt", "density.txt", "density_sd.txt")}
    with open(os.path.join(area, "lm_clim_covariates_alps.csv"), "w") as cov, \
            open(os.path.join(area, "wc_temp_alps.csv"), "w") as temp:
        for r, c in cells:
            lon, lat = WEST + (c + 0.5) * STEP, NORTH - (r + 0.5) * STEP
            sea, gap = (r, c) in SEA, (r, c) == NO_COVARIATE
            fields = ["nan"] * 7 if sea else ["1.5"] * 6 + ["2500"]
            if gap:
                fields[1] = "nan"
            cov.write("\t".join([f"{lon:.2f}", f"{lat:.2f}"] + fields) + "\n")
            temp.write("\t".join(["nan" if sea else f"{8 + m}.25" for m in range(12)]) + "\n")
            if sea or gap:
                files["brinmoor_deng.txt"].write("nan\n")
                files["R0_deng.txt"].write("\t".join(["nan"] * 12) + "\n")
                files["density.txt"].write("\t".join(["nan"] * 12) + "\n")
                files["density_sd.txt"].write("nan\n")
                continue
            k = r * COLUMNS + c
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
                             "--species", "albopictus", "--formats", "tif", "--out", f"{work}/gis")
    if not checks.check(status == 0, f"export: status {status}, {err!r}"):
        checks.finish()
    web = f"{work}/web"
    for attempt in (1, 2):  # the second replaces the first whole
        status, out, err = fx.tool(tools, "webmap.py", f"{work}/gis", "--out", web, "--label",
                                   "western Alps")
        checks.check(status == 0 and out.strip() == f"{web}/index.html",
                     f"webmap.py (run {attempt}): status {status}, out {out!r}, err {err!r}")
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
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1400,1000", "--force-device-scale-factor=1"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(DRIVER), options=options)
    except WebDriverException as failure:
        print(f"SKIP: Chromium does not start here: {str(failure).splitlines()[0]}")
        sys.exit(fx.SKIP)


def wait_for(driver, script, what, seconds=15):
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if driver.execute_script(script):
            return True
        time.sleep(0.05)
    checks.check(False, f"timed out waiting for {what}")
    return False


def drawn(driver, key):
    return wait_for(driver, f"return document.getElementById('map').getAttribute('data-drawn') "
                            f"=== '{key}'", f"layer {key} to be drawn")


def container_point(driver, row, column):
    lat, lon = NORTH - (row + 0.5) * STEP, WEST + (column + 0.5) * STEP
    return driver.execute_script(
        "var p = WEBMAP.map().latLngToContainerPoint([arguments[0], arguments[1]]);"
        "return [Math.round(p.x), Math.round(p.y)];", lat, lon)


def hover(driver, row, column):
    """Moves the pointer over a cell's centre; returns the value box's text and value."""
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.by import By
    element = driver.find_element(By.ID, "map")
    x, y = container_point(driver, row, column)
    size = element.size
    ActionChains(driver).move_to_element_with_offset(
        element, x - size["width"] // 2, y - size["height"] // 2).perform()
    box = driver.find_element(By.ID, "webmap-value")
    return box.text, box.get_attribute("data-value")


def pixel(driver, row, column):
    path = screenshot + ".part.png"
    driver.save_screenshot(path)
    pixels, _ = mf.read_png(path)
    os.remove(path)
    x, y = container_point(driver, row, column)
    return pixels[y, x].astype(int)


def choose_layer(driver, name):
    from selenium.webdriver.common.by import By
    driver.find_element(By.XPATH, f"//label[.//span[normalize-space()='{name}']]//input").click()


def browse(web, thinned, exp):
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
    driver = start_browser()
    try:
        driver.get(f"file://{web}/index.html")
        wait_for(driver, "return window.webmapReady === true", "the page to be ready")
        drawn(driver, "brinmoor_deng_0")
        # the value under the pointer is the text file's own number
        text, value = hover(driver, 2, 3)
        expected = token(exp, "brinmoor_deng.txt", 2, 3)
        checks.check(value == expected and f"{expected} days" in text,
                     f"season at row 2 column 3: shown {text!r}, the text file has {expected}")
        text, _ = hover(driver, 7, 9)
        checks.check("no climate data" in text, f"a sea cell shows {text!r}")
        text, _ = hover(driver, *NO_COVARIATE)
        checks.check("covariate or the population is missing" in text,
                     f"a cell with a covariate missing shows {text!r}")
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
        else:
            print("note: npm's world-atlas is not installed: the borders are not checked")
        driver.save_screenshot(screenshot)
        errors = [entry for entry in driver.get_log("browser") if entry["level"] in ("SEVERE", "WARNING")]
        checks.check(not errors, f"console messages: {errors}")
        checks.check(driver.execute_script("return typeof window.webmapLoadMs") == "number",
                     "the page did not record its load time")
        check_thinned(driver, thinned, exp)
    finally:
        driver.quit()


def check_thinned(driver, thinned, exp):
    """10 x 8 cells held as 5 x 4: the page says so, and a value shown is one of the 2 x 2
    cells' under the pointer."""
    from selenium.webdriver.common.by import By
    driver.get(f"file://{thinned}/index.html")
    wait_for(driver, "return window.webmapReady === true", "the thinned page to be ready")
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


def main():
    skip_without_browser()
    work = tempfile.mkdtemp(prefix="webmap_browser.")
    try:
        root = os.path.join(work, "project")
        exp = make_project(root)
        web, thinned = build_map(root, exp, work)
        browse(web, thinned, exp)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


main()
