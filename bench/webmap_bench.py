#!/usr/bin/python3
"""The web map and the PNG maps at a continental size: synthetic output GeoTIFFs of N cells
(season length, monthly R0 and density, with sea), then webmap.py's time and files, the page's
load time in headless Chromium (first layer drawn), a redraw on the month slider, a cell's
popup after a click, and one PNG map's time; the same on a 10^4-cell area, so that the
figures compare within one run.

usage: webmap_bench.py WORK_DIR [CELLS ...]   (default: 10000 1000000)"""

import json
import os
import subprocess
import sys
import time

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
HERE = os.path.dirname(os.path.abspath(__file__))
GIS = os.path.join(os.path.dirname(HERE), "gis")
sys.path.insert(0, GIS)


def write(path, bands, west, north, step, metadata):
    rows, columns = bands[0].shape
    dataset = gdal.GetDriverByName("GTiff").Create(path, columns, rows, len(bands), gdal.GDT_Float64,
                                                   ["COMPRESS=DEFLATE", "PREDICTOR=3", "TILED=YES"])
    dataset.SetGeoTransform((west, step, 0, north, 0, -step))
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    dataset.SetSpatialRef(crs)
    dataset.SetMetadata(metadata)
    for index, band in enumerate(bands):
        dataset.GetRasterBand(index + 1).SetNoDataValue(float("nan"))
        dataset.GetRasterBand(index + 1).WriteArray(band)
    dataset = None


def area(directory, cells):
    """A square grid over Europe (10 W to 30 E) of about `cells` cells; a third of it sea."""
    side = int(round(cells ** 0.5))
    step = 40.0 / side
    os.makedirs(directory, exist_ok=True)
    y, x = np.mgrid[0:side, 0:side] / side
    sea = (np.sin(7 * x) + np.cos(5 * y + 1)) > 0.9
    noise = np.random.default_rng(1).random((side, side))
    metadata = dict(species="albopictus", disease="deng", area="bench")
    season = np.round(np.clip(200 * (1 - y) - 60 + 40 * noise, 0, 365), 1)
    season[sea] = np.nan
    write(f"{directory}/brinmoor_deng.tif", [season], -10, 70, step, metadata)
    months = []
    for month in range(12):
        warm = np.sin(np.pi * (month - 2) / 10) if 2 <= month <= 11 else 0.0
        r0 = np.round(np.clip(4 * warm * (1 - y) + noise * 0.5, 0, None), 2)
        r0[sea] = np.nan
        months.append(r0)
    write(f"{directory}/R0_deng.tif", months, -10, 70, step, metadata)
    density = [np.where(sea, np.nan, np.round(band * 5e4 * (1 + noise), 2)) for band in months]
    write(f"{directory}/density.tif", density, -10, 70, step, metadata)
    classes = np.where(sea, 0, 2).astype(np.uint8)
    dataset = gdal.GetDriverByName("GTiff").Create(f"{directory}/cell_classes.tif", side, side, 1,
                                                   gdal.GDT_Byte, ["COMPRESS=DEFLATE"])
    dataset.SetGeoTransform((-10, step, 0, 70, 0, -step))
    dataset.GetRasterBand(1).WriteArray(classes)
    dataset = None
    return side * side


def page_times(index):
    from selenium import webdriver
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = "/usr/bin/chromium"
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--window-size=1400,1000"):
        options.add_argument(argument)
    driver = webdriver.Chrome(service=Service("/usr/bin/chromedriver"), options=options)
    try:
        started = time.monotonic()
        driver.get(f"file://{index}")
        while not driver.execute_script("return window.webmapReady === true"):
            time.sleep(0.02)
        load = time.monotonic() - started
        page = driver.execute_script("return window.webmapLoadMs") / 1000
        driver.execute_script("document.querySelectorAll('.leaflet-control-layers-base input')[1].click()")
        while driver.execute_script("return document.getElementById('map').getAttribute('data-drawn')") != "R0_deng_0":
            time.sleep(0.02)
        started = time.monotonic()
        driver.execute_script("var s = document.getElementById('webmap-month'); s.value = '7';"
                              "s.dispatchEvent(new Event('input'));")
        while driver.execute_script("return document.getElementById('map').getAttribute('data-drawn')") != "R0_deng_6":
            time.sleep(0.02)
        month = time.monotonic() - started
        # a click in the middle of the map: its cell's popup, every layer's values read from
        # the cell's block
        started = time.monotonic()
        driver.execute_script("var m = WEBMAP.map(); m.fire('click', {latlng: m.getCenter()});")
        while not driver.execute_script("return document.getElementById('map').getAttribute('data-popup')"):
            time.sleep(0.02)
        popup = time.monotonic() - started
        heap = driver.execute_script("return performance.memory ? performance.memory.usedJSHeapSize : 0")
    finally:
        driver.quit()
    return load, page, month, popup, heap


def size_of(path):
    total = 0
    for root, _, files in os.walk(path):
        total += sum(os.path.getsize(os.path.join(root, name)) for name in files)
    return total


def main():
    work = os.path.abspath(sys.argv[1])
    sizes = [int(c) for c in sys.argv[2:]] or [10_000, 1_000_000]
    results = []
    for cells in sizes:
        gis_dir = f"{work}/gis_{cells}"
        cells = area(gis_dir, cells)
        web = f"{work}/web_{cells}"
        started = time.monotonic()
        subprocess.run(["/usr/bin/python3", f"{GIS}/webmap.py", gis_dir, "--out", web], check=True,
                       stdout=subprocess.DEVNULL)
        build = time.monotonic() - started
        started = time.monotonic()
        subprocess.run(["/usr/bin/python3", f"{GIS}/maps.py", f"{gis_dir}/R0_deng.tif", "--out",
                        f"{work}/png_{cells}"], check=True, stdout=subprocess.DEVNULL)
        png = time.monotonic() - started
        load, page, month, popup, heap = page_times(f"{web}/index.html")
        data = f"{web}/data"
        results.append(dict(
            cells=cells, build_s=round(build, 2), png_12_months_s=round(png, 2),
            page_ready_s=round(load, 2), page_script_s=round(page, 2), month_redraw_s=round(month, 2),
            popup_s=round(popup, 3),
            js_heap_mb=round(heap / 2**20, 1),
            directory_mb=round(size_of(web) / 2**20, 2),
            first_layer_mb=round(os.path.getsize(f"{data}/brinmoor_deng_0.js") / 2**20, 3),
            one_month_of_r0_mb=round(os.path.getsize(f"{data}/R0_deng_6.js") / 2**20, 3),
            one_month_of_density_mb=round(os.path.getsize(f"{data}/density_6.js") / 2**20, 3),
            borders_mb=round(os.path.getsize(f"{data}/borders.js") / 2**20, 3),
            popup_blocks_mb=round(sum(os.path.getsize(f"{data}/{n}") for n in os.listdir(data)
                                      if n.startswith("cells_")) / 2**20, 2),
            thinned_by=json.loads(open(f"{data}/manifest.js").read()[len("WEBMAP.setManifest("):-3])["grid"]["factor"]))
        print(json.dumps(results[-1]))
    if len(results) > 1:
        small, big = results[0], results[-1]
        print(f"ratios {big['cells']} / {small['cells']} cells: page ready "
              f"{big['page_ready_s'] / small['page_ready_s']:.1f}x, month redraw "
              f"{big['month_redraw_s'] / max(small['month_redraw_s'], 1e-3):.1f}x, webmap.py "
              f"{big['build_s'] / small['build_s']:.1f}x, PNG {big['png_12_months_s'] / small['png_12_months_s']:.1f}x")


main()
