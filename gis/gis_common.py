"""What both GIS tools share: the Debian modules they need, one-line refusals and
files that appear whole or not at all."""

import os
import sys
import tempfile

# Python module -> Debian package that provides it for /usr/bin/python3.
DEBIAN_PACKAGES = {
    "osgeo": "python3-gdal",
    "numpy": "python3-numpy",
    "matplotlib": "python3-matplotlib",
    "netCDF4": "python3-netcdf4",
    "cftime": "python3-cftime",
    "h5py": "python3-h5py",
    "pandas": "python3-pandas",
}

SPECIES = ("albopictus", "aegypti")
DISEASES = ("chik", "deng", "zika")
SPECIES_NAMES = {"albopictus": "Aedes albopictus", "aegypti": "Aedes aegypti"}
DISEASE_NAMES = {"chik": "chikungunya", "deng": "dengue", "zika": "Zika"}
MONTHS = ("January", "February", "March", "April", "May", "June", "July",
          "August", "September", "October", "November", "December")


# Beside an area's two files, the grid they were made on: its CRS, geotransform and size,
# every cell of it written row by row from the north-west corner.
GRID_FILE = "grid_{area}.json"


def write_grid_file(path, crs_wkt, transform, columns, rows):
    import json
    with open(path, "w", encoding="ascii") as out:
        json.dump(dict(crs_wkt=crs_wkt, geotransform=list(transform), columns=columns, rows=rows,
                       order="every cell, row by row from the north-west corner"), out, indent=1)
        out.write("\n")


def read_grid_file(path):
    """The grid an area was made on, or None when the file is absent or unreadable."""
    import json
    if not os.path.isfile(path):
        return None
    try:
        with open(path, encoding="ascii") as source:
            grid = json.load(source)
        transform = tuple(float(v) for v in grid["geotransform"])
        return dict(crs_wkt=str(grid["crs_wkt"]), geotransform=transform,
                    columns=int(grid["columns"]), rows=int(grid["rows"]))
    except (OSError, ValueError, KeyError, TypeError):
        return None


def by_pixel(dataset):
    """True when each block of the file holds every band (GDAL then reads and caches them
    all at once): GeoTIFF's INTERLEAVE=PIXEL, its default."""
    return dataset.RasterCount > 1 and \
        dataset.GetMetadataItem("INTERLEAVE", "IMAGE_STRUCTURE") == "PIXEL"


def bound_gdal_cache(dataset=None, readers=1, least=64 << 20):
    """Caps GDAL's block cache, which would otherwise grow to 5 % of the machine's memory
    (1.2 GB of 24 GB) while a tool reads each block about once: `least`, or room for two
    rows of `dataset`'s blocks for each of `readers` datasets reading it at once, so that
    reading it row by row decompresses no block twice."""
    from osgeo import gdal
    size = least
    if dataset is not None and dataset.RasterCount:
        band = dataset.GetRasterBand(1)
        columns, rows = band.GetBlockSize()
        row = -(-dataset.RasterXSize // columns) * columns * rows \
            * gdal.GetDataTypeSize(band.DataType) // 8
        size = max(size, 2 * row * readers * (dataset.RasterCount if by_pixel(dataset) else 1))
    gdal.SetCacheMax(size)


class Refusal(Exception):
    """Bad input: its text is the one line the user sees."""


def missing_module(name):
    """The one-line message for a module that cannot be imported."""
    package = DEBIAN_PACKAGES.get(name, name)
    return (f"error: the Python module '{name}' is missing: install the Debian package "
            f"{package} (apt-get install {package}) and run this tool with /usr/bin/python3")


def import_or_exit(name):
    """Imports a module by name, or ends the tool with the package to install."""
    try:
        return __import__(name)
    except ImportError:
        print(missing_module(name), file=sys.stderr)
        sys.exit(1)


class Stopped(BaseException):
    """SIGTERM or SIGHUP, raised where the tool is, so that its staged files are removed and
    its worker processes stopped before it ends."""

    def __init__(self, number):
        super().__init__(number)
        self.number = number


def stop_by_signal(number, _frame):
    raise Stopped(number)


def run_tool(main):
    """Runs a tool's main: a refusal becomes one line on stderr and exit status 1; a
    termination signal ends it with 128 + its number, nothing of it left behind."""
    import signal
    for number in (signal.SIGTERM, signal.SIGHUP):
        signal.signal(number, stop_by_signal)
    try:
        main()
    except Refusal as refusal:
        print(f"error: {refusal}", file=sys.stderr)
        sys.exit(1)
    except MemoryError:
        print("error: out of memory; nothing written (free memory, or work on a smaller area)",
              file=sys.stderr)
        sys.exit(1)
    except RuntimeError as failure:  # GDAL's errors, raised as exceptions
        text = " ".join(str(failure).split())
        if "memory" in text.lower():
            print(f"error: out of memory ({text}); nothing written", file=sys.stderr)
        else:
            print(f"error: GDAL: {text}", file=sys.stderr)
        sys.exit(1)
    except OSError as failure:  # a file that cannot be read (or written) where no refusal says more
        where = f"{failure.filename}: " if failure.filename else ""
        print(f"error: {where}{failure.strerror or failure}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)
    except Stopped as stop:
        sys.exit(128 + stop.number)


class StagedFiles:
    """Collects files under temporary names beside their targets and renames them
    all at the end, so that a failure leaves none of them behind."""

    def __init__(self):
        self.staged = []  # (temporary path, final path)
        self.scratch = []  # temporary paths removed at the end, whatever happens

    def path_for(self, final):
        handle, temporary = tempfile.mkstemp(
            dir=os.path.dirname(final) or ".", prefix="." + os.path.basename(final) + ".",
            suffix=os.path.splitext(final)[1])
        os.close(handle)
        self.staged.append((temporary, final))
        return temporary

    def commit(self):
        self.remove_scratch()
        for temporary, final in self.staged:
            os.chmod(temporary, 0o644 & ~current_umask())
            os.replace(temporary, final)
        self.staged = []

    def discard(self):
        self.remove_scratch()
        for temporary, _ in self.staged:
            if os.path.exists(temporary):
                os.remove(temporary)
        self.staged = []

    def remove_scratch(self):
        for temporary in self.scratch:
            if os.path.exists(temporary):
                os.remove(temporary)
        scratch = set(self.scratch)
        self.staged = [(t, f) for t, f in self.staged if t not in scratch]
        self.scratch = []


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
