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
}

SPECIES = ("albopictus", "aegypti")
DISEASES = ("chik", "deng", "zika")
SPECIES_NAMES = {"albopictus": "Aedes albopictus", "aegypti": "Aedes aegypti"}
DISEASE_NAMES = {"chik": "chikungunya", "deng": "dengue", "zika": "Zika"}
MONTHS = ("January", "February", "March", "April", "May", "June", "July",
          "August", "September", "October", "November", "December")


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


def run_tool(main):
    """Runs a tool's main: a refusal becomes one line on stderr and exit status 1."""
    try:
        main()
    except Refusal as refusal:
        print(f"error: {refusal}", file=sys.stderr)
        sys.exit(1)
    except KeyboardInterrupt:
        sys.exit(130)


class StagedFiles:
    """Collects files under temporary names beside their targets and renames them
    all at the end, so that a failure leaves none of them behind."""

    def __init__(self):
        self.staged = []  # (temporary path, final path)

    def path_for(self, final):
        handle, temporary = tempfile.mkstemp(
            dir=os.path.dirname(final) or ".", prefix="." + os.path.basename(final) + ".",
            suffix=os.path.splitext(final)[1])
        os.close(handle)
        self.staged.append((temporary, final))
        return temporary

    def commit(self):
        for temporary, final in self.staged:
            os.chmod(temporary, 0o644 & ~current_umask())
            os.replace(temporary, final)
        self.staged = []

    def discard(self):
        for temporary, _ in self.staged:
            if os.path.exists(temporary):
                os.remove(temporary)
        self.staged = []


def current_umask():
    mask = os.umask(0)
    os.umask(mask)
    return mask
