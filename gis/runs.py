"""A run as the report tools see it: its directory exp/<species>/<area> below a project root,
the disease of its outputs, its run record, and the per-cell columns they read from the
area's files and the outputs (population, positions, season length, monthly R0)."""

import glob
import json
import os

import numpy as np

from catalogue import DISEASES, SPECIES
from gis_common import Refusal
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
    (lines, len(columns)) float array: NaN where a field is not a number. The file is read
    in pieces of whole lines, one child process a piece."""
    import workers
    parts = workers.run_all(column_tasks(path, width, columns, what))
    return np.concatenate(parts) if parts else np.empty((0, len(columns)))


def column_tasks(path, width, columns, what):
    """The tasks of `column`, a piece of the file each: their results, in order and
    concatenated, are its values (for callers that run them beside other work)."""
    import workers
    from functools import partial
    if not os.path.isfile(path):
        raise Refusal(f"{path}: no such file ({what})")
    pieces = tc.line_ranges(path, 2 * workers.worker_count(1 << 20))
    return [partial(column_piece, path, width, tuple(columns), a, b) for a, b in pieces]


def column_piece(path, width, columns, start, end):
    parts = []
    for _, block, lines in tc.chunks(path, start=start, end=end):
        values = None
        if tc.clean(block, lines, width):
            values = tc.picked_fields(block, lines, width, columns)
        if values is None:
            values = np.full((lines, len(columns)), np.nan)
            for index, line in enumerate(block.split(b"\n")[:-1]):
                fields = tc.fields_of(line)
                for place, field in enumerate(columns):
                    value = tc.to_number(fields[field]) if field < len(fields) else None
                    values[index, place] = np.nan if value is None else value
        parts.append(values)
    return np.concatenate(parts) if parts else np.empty((0, len(columns)))


def lines_at(path, wanted):
    """{line index (0-based): its fields as text} for the wanted lines of a file."""
    wanted = sorted(set(int(k) for k in wanted))
    found = {}
    if not wanted or not os.path.isfile(path):
        return found
    for first, block, lines in tc.chunks(path):
        inside = [k for k in wanted if first - 1 <= k < first - 1 + lines]
        if inside:
            split = block.split(b"\n")
            for k in inside:
                found[k] = [f.decode("ascii", "replace") for f in tc.fields_of(split[k - first + 1])]
        if wanted[-1] < first - 1 + lines:
            break
    return found


def covariate_width(path):
    with open(path, "rb") as source:
        first = source.readline()
    return max(9, len(tc.fields_of(first)))


def population_tasks(run):
    """Tasks whose results, concatenated, are the population of each area cell as the
    covariate file gives it (field 8)."""
    path = run.covariates()
    return column_tasks(path, covariate_width(path) if os.path.isfile(path) else 9, [8],
                        "the area's covariate file")


def season_tasks(run):
    """Tasks whose results, concatenated, are the mean season length of each cell."""
    return column_tasks(run.path("brinmoor_{d}.txt"), 1, [0], "brinmoor's season file")


def gathered(parts):
    """The first column of the concatenated results of a file's tasks."""
    return np.concatenate(parts)[:, 0] if parts else np.empty(0)


def area_population(run):
    import workers
    return gathered(workers.run_all(population_tasks(run)))


def positions_at(run, cells):
    """(lon, lat) of the given area cells (0-based lines), from fields 0 and 1."""
    found = lines_at(run.covariates(), cells)
    out = {}
    for k, fields in found.items():
        values = [tc.to_number(f.encode()) for f in fields[:2]]
        out[k] = tuple(float("nan") if v is None else v for v in values + [None] * (2 - len(values)))
    return out


def mean_season(run):
    """The mean season length of each cell (brinmoor_<disease>.txt)."""
    import workers
    return gathered(workers.run_all(season_tasks(run)))


def monthly_r0_at(run, cells):
    """{cell: its 12 monthly mean R0} for the given cells (R0_<disease>.txt)."""
    found = lines_at(run.path("R0_{d}.txt"), cells)
    out = {}
    for k, fields in found.items():
        values = [tc.to_number(f.encode()) for f in fields[:12]]
        out[k] = [float("nan") if v is None else v for v in values + [None] * (12 - len(values))]
    return out
