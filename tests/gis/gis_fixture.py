"""Synthetic rasters for the GIS tool tests, written with GDAL, and the small helpers the
tests share: running a tool, reading a tab-separated file, skipping when a module is absent,
running the one case of a script that a test names."""

import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77  # CTest's SKIP_RETURN_CODE for these tests


def require(*modules):
    """Imports the Debian modules a test needs, or explains which is missing and skips."""
    missing = []
    for name in modules:
        try:
            __import__(name)
        except ImportError:
            missing.append(name)
    if missing:
        packages = {"osgeo": "python3-gdal", "numpy": "python3-numpy", "matplotlib":
                    "python3-matplotlib", "netCDF4": "python3-netcdf4", "cftime": "python3-cftime",
                    "xarray": "python3-xarray"}
        names = " ".join(packages.get(m, m) for m in missing)
        print(f"SKIP: {sys.executable} lacks {', '.join(missing)} (Debian: apt-get install {names}; "
              "bash scripts/install-deps.sh --tests installs them)")
        sys.exit(SKIP)


def write_raster(path, bands, transform, epsg=4326, nodata=None, dtype="Float32"):
    """A GeoTIFF with one band per 2-D array."""
    from osgeo import gdal, osr
    gdal.UseExceptions()
    rows, columns = bands[0].shape
    dataset = gdal.GetDriverByName("GTiff").Create(path, columns, rows, len(bands),
                                                   gdal.GetDataTypeByName(dtype))
    dataset.SetGeoTransform(transform)
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(epsg)
    dataset.SetSpatialRef(crs)
    for index, array in enumerate(bands):
        band = dataset.GetRasterBand(index + 1)
        if nodata is not None:
            band.SetNoDataValue(nodata)
        band.WriteArray(array)
    dataset.FlushCache()
    dataset = None
    return path


def run(command, cwd=None, env=None):
    """Runs a command; returns (status, stdout, stderr)."""
    result = subprocess.run(command, cwd=cwd, capture_output=True, text=True, env=env)
    return result.returncode, result.stdout, result.stderr


def tool(tools_dir, name, *args):
    return run(["/usr/bin/python3", os.path.join(tools_dir, name)] + [str(a) for a in args])


def read_fields(path):
    """The tab-separated fields of every line of a file."""
    with open(path) as lines:
        return [line.rstrip("\n").split("\t") for line in lines]


class Failures:
    """Collects failed checks so that one run reports all of them."""

    def __init__(self):
        self.messages = []

    def check(self, condition, message):
        if not condition:
            self.messages.append(message)
        return condition

    def finish(self):
        for message in self.messages[:40]:
            print("FAIL:", message)
        if self.messages:
            print(f"{len(self.messages)} checks failed")
            sys.exit(1)
        print("all checks passed")


def run_case(cases, name, checks):
    """Runs the case `name` of `cases` (functions of a scratch folder, removed afterwards) and
    reports `checks`; an unknown name ends with status 2, naming the cases there are."""
    if name not in cases:
        print(f"unknown case {name!r}; one of {', '.join(cases)}")
        sys.exit(2)
    script = os.path.splitext(os.path.basename(sys.argv[0]))[0]
    work = tempfile.mkdtemp(prefix=f"{script}_{name}.")
    try:
        cases[name](work)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    checks.finish()


# The synthetic area: 8 x 6 cells of 0.5 degree, north-west corner at 10 E, 44 N.
GRID = (10.0, 0.5, 0.0, 44.0, 0.0, -0.5)
ROWS, COLUMNS = 6, 8
NODATA = -9999.0
SEA = ((0, 0), (0, 1), (1, 0))  # no temperatures: the tool writes missing-data cells
MARCH_GAP = (3, 5)              # only March missing: a missing-data cell as well
COV1_GAP = (4, 6)               # covariate 1 nodata on land
EMPTY_POPULATION = (4, 1)       # every population pixel of the cell is nodata
FEW_PEOPLE = (5, 7)             # 7 people


def temperatures():
    """(12, rows, columns) monthly means in degrees Celsius, Float32 values, NODATA at sea."""
    import numpy as np
    month = np.arange(12)[:, None, None]
    row = np.arange(ROWS)[None, :, None]
    column = np.arange(COLUMNS)[None, None, :]
    values = (12.0 + 4.0 * column / 7 - 1.5 * row + 0.123 * column
              + 11.0 * np.sin(np.pi * (month - 3) / 6)).astype(np.float32)
    for cell in SEA:
        values[:, cell[0], cell[1]] = NODATA
    values[2, MARCH_GAP[0], MARCH_GAP[1]] = NODATA
    return values


def make_rasters(directory):
    """Writes the area's rasters; returns their paths and the arrays written."""
    import numpy as np
    os.makedirs(directory, exist_ok=True)
    path = lambda name: os.path.join(directory, name)  # noqa: E731
    temps = temperatures()
    tavg = [write_raster(path(f"tavg_{m + 1:02d}.tif"), [temps[m]], GRID, nodata=NODATA)
            for m in range(12)]
    stacked = write_raster(path("tavg_12band.tif"), list(temps), GRID, nodata=NODATA)
    fine2 = (10.0, 0.25, 0.0, 44.0, 0.0, -0.25)
    i, j = np.mgrid[0:ROWS * 2, 0:COLUMNS * 2]
    cov0 = (2.0 + 0.31 * j - 0.17 * i).astype(np.float32)  # finer: averaged
    r, c = np.mgrid[0:ROWS, 0:COLUMNS]
    cov1 = (27.0 + 0.7 * c - 0.4 * r + 0.01).astype(np.float32)  # same grid: read as it is
    cov1[COV1_GAP] = NODATA
    # a larger raster, cells aligned with the grid's: the grid's window is read
    big_r, big_c = np.mgrid[0:12, 0:14]
    cov3 = (150.0 + 12.5 * (big_c - 2) + 3.25 * big_r).astype(np.float32)
    cov4 = np.array([[60.0, 80.0, 100.0, 120.0], [90.0, 110.0, 130.0, 150.0],
                     [120.0, 140.0, 160.0, 180.0]], dtype=np.float32)  # coarser: bilinear
    cov5 = (55.5 + r + 0.25 * c).astype(np.float32)
    fine4 = (10.0, 0.125, 0.0, 44.0, 0.0, -0.125)
    pi, pj = np.mgrid[0:ROWS * 4, 0:COLUMNS * 4]
    people = ((pi * 7 + pj * 3) % 50).astype(np.int32)
    people[9, 9] = people[10, 11] = -1  # a few nodata pixels inside a cell
    people[EMPTY_POPULATION[0] * 4:EMPTY_POPULATION[0] * 4 + 4,
           EMPTY_POPULATION[1] * 4:EMPTY_POPULATION[1] * 4 + 4] = -1
    block = people[FEW_PEOPLE[0] * 4:FEW_PEOPLE[0] * 4 + 4, FEW_PEOPLE[1] * 4:FEW_PEOPLE[1] * 4 + 4]
    block[:] = 0
    block[1, 2] = 7
    return dict(
        tavg=tavg, stacked=stacked, temps=temps,
        cov0=write_raster(path("cov0_fine.tif"), [cov0], fine2), cov0_values=cov0,
        cov1=write_raster(path("cov1.tif"), [cov1], GRID, nodata=NODATA), cov1_values=cov1,
        cov3=write_raster(path("cov3_large.tif"), [cov3], (9.0, 0.5, 0.0, 45.0, 0.0, -0.5)),
        cov3_values=cov3[2:2 + ROWS, 2:2 + COLUMNS],
        cov4=write_raster(path("cov4_coarse.tif"), [cov4], (10.0, 1.0, 0.0, 44.0, 0.0, -1.0)),
        cov4_values=cov4,
        cov5=write_raster(path("cov5.tif"), [cov5], GRID), cov5_values=cov5,
        population=write_raster(path("population_fine.tif"), [people], fine4, nodata=-1,
                                dtype="Int32"),
        people=people)


def area_arguments(rasters, area, root):
    return (["--area", area, "--root", root, "--tavg"] + rasters["tavg"]
            + ["--cov0", rasters["cov0"], "--cov1", rasters["cov1"], "--cov3", rasters["cov3"],
               "--cov4", rasters["cov4"], "--cov5", rasters["cov5"],
               "--population", rasters["population"]])


CHROMIUM, CHROMEDRIVER = "/usr/bin/chromium", "/usr/bin/chromedriver"


def start_chromium(*arguments):
    """Debian's Chromium, headless, driven by selenium with the browser's console kept; the
    test skips, saying why, where it does not start."""
    import sys
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.options import Options
    from selenium.webdriver.chrome.service import Service
    options = Options()
    options.binary_location = CHROMIUM
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     *arguments):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    try:
        return webdriver.Chrome(service=Service(CHROMEDRIVER), options=options)
    except WebDriverException as failure:
        print(f"SKIP: Chromium does not start here: {str(failure).splitlines()[0]}")
        sys.exit(SKIP)


def page_holds(driver, script, seconds):
    """Whether the page's script returns true within `seconds`, asked every 50 ms."""
    import time
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        if driver.execute_script(script):
            return True
        time.sleep(0.05)
    return False
