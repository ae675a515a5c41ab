"""What a run's outputs are, for every GIS tool: the species and diseases, the kinds of
output file (quantity, file name, decimals, map scale), the cell classes of
cell_classes.tif, the grid file beside an area, and the shared locks an output is read
under. Plain data and small functions: no numpy, GDAL, matplotlib or pandas."""

import os

from gis_common import Refusal, check_geotransform
from staging import lock_file

SPECIES = ("albopictus", "aegypti")
DISEASES = ("chik", "deng", "zika")
SPECIES_NAMES = {"albopictus": "Aedes albopictus", "aegypti": "Aedes aegypti"}
DISEASE_NAMES = {"chik": "chikungunya", "deng": "dengue", "zika": "Zika"}
CONTINENTS = ("europe", "americas")
CONTINENT_NAMES = {"europe": "Europe", "americas": "the Americas"}
MONTHS = ("January", "February", "March", "April", "May", "June", "July",
          "August", "September", "October", "November", "December")

# One record per kind of output file, in the order the tools list them: 'name' (the NetCDF
# variable) takes the disease; 'units' is shown to people, 'cf_units' is what NetCDF readers
# parse; 'scale' picks the map's colours and 'bar' labels its colour bar; 'decimals' are
# those the programs print the values with; 'short' names the web map's layer; 'programs'
# are those that write the file (both write R0_{d}.txt: the last run's is there).
QUANTITIES = (
    dict(file="brinmoor_{d}.txt", programs=("brinmoor",),
         name="season_length_{d}", monthly=False,
         units="days", cf_units="day", scale="season", bar="days", decimals=1,
         short="Season length",
         title="Mean length of the epidemic season (R0 above 1)",
         long_name="mean length of the epidemic season, longest run of days with R0 above 1"),
    dict(file="brinmoor_{d}_sd.txt", programs=("brinmoor",),
         name="season_length_sd_{d}", monthly=False,
         units="days", cf_units="day", scale="spread", bar="days", decimals=1,
         short="Season length, deviation",
         title="Standard deviation of the epidemic season length",
         long_name="standard deviation over the iterations of the epidemic season length"),
    dict(file="R0_{d}.txt", programs=("brinmoor", "calverin"),
         name="R0_{d}", monthly=True,
         units="1", cf_units="1", scale="r0", bar="R0 (the disease spreads where R0 > 1)",
         decimals=2, short="R0",
         title="Mean basic reproduction number R0 on the first day of each month",
         long_name="mean basic reproduction number R0 on the first day of the month"),
    dict(file="R0_{d}_sd.txt", programs=("calverin",),
         name="R0_sd_{d}", monthly=False,
         units="1", cf_units="1", scale="spread", bar="standard deviation of R0",
         decimals=6, short="R0, deviation",
         title="Standard deviation of R0 in the month of its peak mean",
         long_name="standard deviation over the iterations of R0 in the peak month"),
    dict(file="density.txt", programs=("calverin",),
         name="density", monthly=True,
         units="vectors per grid cell", cf_units="1", scale="log",
         bar="vectors per grid cell (log scale)", decimals=2, short="Density",
         title="Mean vector density on the first day of each month",
         long_name="mean vector density on the first day of the month"),
    dict(file="density_sd.txt", programs=("calverin",),
         name="density_sd", monthly=False,
         units="vectors per grid cell", cf_units="1", scale="log",
         bar="vectors per grid cell (log scale)", decimals=6, short="Density, deviation",
         title="Standard deviation of the vector density in the month of its peak mean",
         long_name="standard deviation over the iterations of the vector density in the peak month"),
)

# The cell classes of cell_classes.tif. 0 is where the temperature file lacks a month (sea,
# outside the area); the others are the class brinmoor gives the cell (arbo-classes reads
# the area with the programs' reader): missing data (a covariate or the population), 10 or
# fewer people, climatically unsuitable, suitable (simulated, the last: a reader of the
# file's `classes` item draws the last class by value and those between apart). Without
# arbo-classes the exporter tells 0, 1 and complete data (SUITABLE's value, the
# suitability not decided).
NO_CELL, INCOMPLETE, FEW_PEOPLE, UNSUITABLE, SUITABLE = 0, 1, 2, 3, 4
COMPLETE = SUITABLE
CLASS_NAMES = {NO_CELL: "no climate data (sea, outside the area)",
               INCOMPLETE: "missing data (a covariate or the population)",
               FEW_PEOPLE: "10 or fewer people (not simulated by brinmoor)",
               UNSUITABLE: "climatically unsuitable (not simulated)",
               SUITABLE: "suitable (simulated)"}


def classes_metadata(decided):
    """The `classes` metadata item of cell_classes.tif: what its values mean, as written."""
    names = dict(CLASS_NAMES) if decided else {
        NO_CELL: CLASS_NAMES[NO_CELL], INCOMPLETE: CLASS_NAMES[INCOMPLETE],
        COMPLETE: "complete data (suitable or not: arbo-classes, which tells, is not built)"}
    return ", ".join(f"{value} = {name}" for value, name in names.items())


# Beside an area's two files, the grid they were made on: its CRS, geotransform and size,
# every cell of it written row by row from the north-west corner.
GRID_FILE = "grid_{area}.json"


def quantity_of(path):
    """The record of the output a file holds (a GeoTIFF, a PNG...), from its name, and its
    disease."""
    base = os.path.splitext(os.path.basename(path))[0]
    for quantity in QUANTITIES:
        for disease in (DISEASES if "{d}" in quantity["file"] else (None,)):
            if os.path.splitext(quantity["file"].format(d=disease))[0] == base:
                return quantity, disease
    raise Refusal(f"{path}: not a GeoTIFF of a run's output (its name is none of "
                  f"{', '.join(os.path.splitext(q['file'])[0] for q in QUANTITIES)})")


def candidate_files(exp_dir, diseases):
    """(quantity, disease, path) of every output file of a run that may be in `exp_dir`."""
    return [(quantity, disease, os.path.join(exp_dir, quantity["file"].format(d=disease)))
            for quantity in QUANTITIES
            for disease in (diseases if "{d}" in quantity["file"] else (None,))]


def present_files(candidates):
    return [path for _, _, path in candidates
            if os.path.isfile(path) and os.path.getsize(path) > 0]


def read_locks(paths):
    """A shared lock on each output file, held while a tool reads it: a run writing one
    holds its exclusive lock (the reading is refused), and a run started meanwhile is
    refused rather than emptying a file being read. Without locks on the file system the
    reading goes on without."""
    held = []
    for path in paths:
        try:
            fd = os.open(path, os.O_RDONLY | os.O_CLOEXEC)
        except OSError as failure:
            raise Refusal(f"cannot read {path}: {failure.strerror}") from None
        held.append(fd)
        try:
            if lock_file(fd, shared=True) == "busy":
                raise Refusal(f"{path} is being written by another run; export it when the run "
                              "has ended")
        except OSError as failure:
            raise Refusal(f"cannot lock {path}: {failure.strerror}") from None
    return held


def write_grid_file(path, crs_wkt, transform, columns, rows):
    import json
    with open(path, "w", encoding="ascii") as out:
        json.dump(dict(crs_wkt=crs_wkt, geotransform=list(transform), columns=columns, rows=rows,
                       order="every cell, row by row from the north-west corner"), out, indent=1)
        out.write("\n")


def read_grid_file(path):
    """The grid an area was made on, or None when the file is absent or unreadable. A
    geotransform that places no cell (JSON's NaN or Infinity) is refused."""
    import json
    if not os.path.isfile(path):
        return None
    try:
        with open(path, encoding="ascii") as source:
            grid = json.load(source)
        transform = tuple(float(v) for v in grid["geotransform"])
        found = dict(crs_wkt=str(grid["crs_wkt"]), geotransform=transform,
                     columns=int(grid["columns"]), rows=int(grid["rows"]))
    except (OSError, ValueError, KeyError, TypeError):
        return None
    check_geotransform(path, transform, "build the area again with rasters_to_area.py, or "
                       "remove the file to place the cells by their positions")
    return found


# A run's record beside its outputs, written by the programs when ARBO_RUN_RECORD is set
# (the example and the workflows set it).
RUN_RECORD = "{program}_{disease}_{continent}.run.json"

# The record's fields kept in a GeoTIFF's metadata and a NetCDF's attributes, as
# run_<field>: what a reader needs to say how the values were made.
RECORD_FIELDS = ("program", "version", "continent", "iterations", "gsl_rng_type",
                 "gsl_rng_seed", "started")


def read_run_record(path):
    """A run record as a dict, or None when it cannot be read as a JSON object."""
    import json
    try:
        with open(path, encoding="utf-8") as source:
            record = json.load(source)
    except (OSError, ValueError, UnicodeDecodeError):
        return None
    return record if isinstance(record, dict) else None


def run_records(exp_dir, given=()):
    """Every readable run record in a run's directory (one that cannot be read is passed
    over: it says nothing of the outputs' values), and those at the paths `given` (which
    must be readable)."""
    found = []
    names = sorted(os.listdir(exp_dir)) if os.path.isdir(exp_dir) else []
    for name in names:
        parts = name[:-len(".run.json")].split("_") if name.endswith(".run.json") else []
        if len(parts) != 3 or name.startswith("."):
            continue
        record = read_run_record(os.path.join(exp_dir, name))
        if record is not None and [str(record.get(k)) for k in
                                   ("program", "disease", "continent")] == parts:
            found.append(record)
    for path in given:
        record = read_run_record(path)
        if record is None:
            raise Refusal(f"--record {path}: not a run record (a JSON object) that can be read")
        found.append(record)
    return found


def record_of(records, quantity, disease):
    """The record of the run that wrote an output file: of a program that writes it (and
    of its disease, for a file that has one), the last started; None without one."""
    mine = [r for r in records if r.get("program") in quantity["programs"]
            and (disease is None or r.get("disease") == disease)]
    return max(mine, key=lambda r: str(r.get("started", ""))) if mine else None


def run_metadata(record, continent=None):
    """The run's words for a GeoTIFF's metadata and a NetCDF's attributes: run_<field> of
    its record, the table's checksum, and the continent (the record's, else the one given);
    empty for an output with neither, whose files stay as they were."""
    items = {}
    if record is not None:
        for field in RECORD_FIELDS:
            if record.get(field) not in (None, ""):
                items[f"run_{field}"] = str(record[field])
        table = record.get("table")
        if isinstance(table, dict) and table.get("checksum"):
            items["run_table_checksum"] = str(table["checksum"])
        continent = items.get("run_continent") or continent
    if continent:
        items["continent"] = continent
    return items
