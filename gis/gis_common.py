"""What every GIS tool shares: the Debian modules it needs, one-line refusals (of bad
input, of bad options, of a geotransform that places no cell), how it ends on a signal,
and the longitude/latitude reference."""

import argparse
import math
import sys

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


class OneLineParser(argparse.ArgumentParser):
    """An argument parser whose refusals are one line, as every other refusal."""

    def error(self, message):
        print(f"error: {message} (see --help)", file=sys.stderr)
        sys.exit(1)


# WGS 84 longitude/latitude: GDAL's name of it, and its WKT as the exporter writes it into
# the files of a grid it infers from the cell positions.
LONLAT_EPSG = 4326
WGS84_WKT = ('GEOGCRS["WGS 84",DATUM["World Geodetic System 1984",ELLIPSOID["WGS 84",6378137,'
             '298.257223563,LENGTHUNIT["metre",1]]],PRIMEM["Greenwich",0,ANGLEUNIT["degree",'
             '0.0174532925199433]],CS[ellipsoidal,2],AXIS["geodetic latitude (Lat)",north,'
             'ORDER[1],ANGLEUNIT["degree",0.0174532925199433]],AXIS["geodetic longitude (Lon)",'
             'east,ORDER[2],ANGLEUNIT["degree",0.0174532925199433]],ID["EPSG",4326]]')


def lonlat_reference():
    """WGS 84 with longitude first, the order of every coordinate pair in these tools."""
    from osgeo import osr
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(LONLAT_EPSG)
    crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return crs


def traditional_order(crs):
    """A copy of a CRS that takes (x, y) = (longitude, latitude) or (east, north)."""
    from osgeo import osr
    crs = crs.Clone()
    crs.SetAxisMappingStrategy(osr.OAMS_TRADITIONAL_GIS_ORDER)
    return crs


def check_geotransform(what, transform, fix):
    """Refuses a geotransform that is not six finite numbers: GDAL reads such
    georeferencing as it is written, and no cell would have a place."""
    try:
        numbers = [float(value) for value in transform]
    except (TypeError, ValueError):
        numbers = []
    if len(numbers) != 6 or not all(math.isfinite(value) for value in numbers):
        shown = " ".join(f"{value:g}" for value in numbers) if numbers else repr(transform)
        raise Refusal(f"{what}: its geotransform ({shown}) is not six finite numbers; {fix}")


def compiled_helper(name, variable):
    """A helper program built with the programs (build/gis/NAME), or None for the tool's
    Python path: the environment variable `variable` names it ('python': none), else the
    build directories of this checkout, else PATH."""
    import os
    import shutil
    chosen = os.environ.get(variable)
    if chosen:
        return None if chosen == "python" else chosen
    repo = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    for build in ("build", "build-programs"):
        candidate = os.path.join(repo, build, "gis", name)
        if os.access(candidate, os.X_OK):
            return candidate
    return shutil.which(name)
