"""A run as the report tools see it: its directory exp/<species>/<area> below a project root,
the disease of its outputs, its run record, and the per-cell columns they read from the
area's files and the outputs (population, positions, season length, monthly R0)."""

import glob
import json
import os

import numpy as np

from gis_common import DISEASES, SPECIES, Refusal
import text_columns as tc


class Run:
    """root, species, area, disease and the directory of one run's outputs."""

    def __init__(self, directory, disease=None):
        directory = os.path.normpath(os.path.abspath(directory))
        if not os.path.isdir(directory):
            raise Refusal(f"{directory}: no such directory (give a run's outputs, "
                          "ROOT/exp/SPECIES/AREA)")
        self.dir = directory
        self.area = os.path.basename(directory)
        self.species = os.path.basename(os.path.dirname(directory))
        exp = os.path.dirname(os.path.dirname(directory))
        if os.path.basename(exp) != "exp" or self.species not in SPECIES:
            raise Refusal(f"{directory}: not a run's directory ROOT/exp/SPECIES/AREA (SPECIES "
                          f"one of {', '.join(SPECIES)})")
        self.root = os.path.dirname(exp)
        self.disease = disease or self.only_disease()
        self.gis = os.path.join(directory, "gis")
        self.label = f"{self.species} {self.disease} {self.area}"

    def only_disease(self):
        found = [d for d in DISEASES if os.path.isfile(os.path.join(self.dir, f"brinmoor_{d}.txt"))]
        if len(found) != 1:
            raise Refusal(f"{self.dir}: holds brinmoor outputs of {len(found)} diseases "
                          f"({', '.join(found) or 'none'}); give --disease")
        return found[0]

    def path(self, name):
        return os.path.join(self.dir, name.format(d=self.disease))

    def area_file(self, name):
        return os.path.join(self.root, "input_files", self.area, name.format(a=self.area))

    def covariates(self):
        return self.area_file("lm_clim_covariates_{a}.csv")

    def tif(self, base):
        return os.path.join(self.gis, base.format(d=self.disease) + ".tif")


def run_records(run):
    """The run records (ARBO_RUN_RECORD) found beside the outputs of the run's disease, as
    (path, dict); a record that is not JSON is given as its text."""
    found = []
    for path in sorted(glob.glob(os.path.join(run.dir, "*.run.json"))):
        name = os.path.basename(path)
        if f"_{run.disease}_" not in name and not name.startswith("calverin_"):
            continue
        try:
            with open(path, encoding="utf-8") as source:
                found.append((path, json.load(source)))
        except (OSError, ValueError) as failure:
            found.append((path, {"unreadable": str(failure)}))
    return found


def column(path, width, columns, what):
    """The given columns of a tab-separated file of at least `width` fields a line, as a
    (lines, len(columns)) float array: NaN where a field is not a number."""
    if not os.path.isfile(path):
        raise Refusal(f"{path}: no such file ({what})")
    parts = []
    for number, block, lines in tc.chunks(path):
        values = None
        if tc.clean(block, lines, width):
            values = tc.parse_block(block, lines, width, tc.EXACT, usecols=list(columns))
        if values is None:
            values = np.full((lines, len(columns)), np.nan)
            for index, line in enumerate(block.split(b"\n")[:-1]):
                fields = tc.fields_of(line)
                for place, field in enumerate(columns):
                    value = tc.to_number(fields[field]) if field < len(fields) else None
                    values[index, place] = np.nan if value is None else value
        parts.append(values)
    return np.concatenate(parts) if parts else np.empty((0, len(columns)))


def covariate_width(path):
    with open(path, "rb") as source:
        first = source.readline()
    return max(9, len(tc.fields_of(first)))


def area_population(run):
    """The population of each area cell as the covariate file gives it (field 8)."""
    path = run.covariates()
    return column(path, covariate_width(path) if os.path.isfile(path) else 9, [8],
                  "the area's covariate file")[:, 0]


def area_positions(run):
    """(lon, lat) of each area cell, fields 0 and 1 of the covariate file."""
    path = run.covariates()
    values = column(path, covariate_width(path) if os.path.isfile(path) else 9, [0, 1],
                    "the area's covariate file")
    return values[:, 0], values[:, 1]


def mean_season(run):
    """The mean season length of each cell (brinmoor_<disease>.txt)."""
    return column(run.path("brinmoor_{d}.txt"), 1, [0], "brinmoor's season file")[:, 0]


def monthly_r0(run):
    """(cells, 12) mean R0 on the first day of each month (R0_<disease>.txt)."""
    return column(run.path("R0_{d}.txt"), 12, range(12), "the monthly R0 file")
