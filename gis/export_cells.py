"""What an export reads: the run's output files, checked and parsed into scratch files of
doubles, and the area's files, which give each line's cell position and class. Every file
is read in pieces of whole lines, a child process a piece."""

import os
import sys
from functools import partial

import numpy as np

import text_columns as tc
import workers
from catalogue import COMPLETE, INCOMPLETE, NO_CELL, QUANTITIES
from export_grid import BLOCK_BYTES
from gis_common import Refusal, compiled_helper

# Covariate fields the programs test for missing data: covariates 0, 1, 3, 4 and the population.
NEEDED_FIELDS = (2, 3, 5, 6, 8)


class Output:
    """One output file of a run, checked: its quantity, disease, path and complete lines."""

    def __init__(self, quantity, disease, path, cells, allow_partial, pieces):
        self.quantity = quantity
        self.disease = disease
        self.path = path
        self.base = os.path.splitext(os.path.basename(path))[0]
        self.name = quantity["name"].format(d=disease)
        self.width = 12 if quantity["monthly"] else 1
        self.pieces = pieces
        lines = sum(piece[3] for piece in pieces)
        cut = os.path.getsize(path) > (pieces[-1][1] if pieces else 0)
        total = lines + (1 if cut else 0)
        if total > cells:
            raise Refusal(f"{path}: has {total} lines but the area has {cells} cells; "
                          "is it the output of another area?")
        if cut and not allow_partial:
            raise Refusal(f"{path} line {total}: the last line has no line feed (a stopped run "
                          "or a full disk cut it); --partial exports the complete lines")
        if lines < cells and not allow_partial:
            raise Refusal(f"{path}: has {lines} lines but the area has {cells} cells (the run "
                          "stopped early?); --partial exports the complete lines")
        self.lines = lines
        self.values = None  # the scratch file of its values, once parse_piece has filled it
        self.note = None
        self.run = {}  # the run's record as metadata items (catalogue.run_metadata)
        if lines < cells:
            self.note = (f"note: {path}: {lines} complete lines of {cells} cells exported "
                         "(--partial); the other cells are nodata")

    def blocks(self):
        """(first line number, values) of the file's complete lines, chunk by chunk, read
        from the values the parse wrote."""
        step = max(1, BLOCK_BYTES // (8 * self.width))
        with open(self.values, "rb") as source:
            for first in range(1, self.lines + 1, step):
                count = min(step, self.lines - first + 1)
                values = np.empty((count, self.width))
                if source.readinto(memoryview(values).cast("B")) != values.nbytes:
                    raise OSError(f"{self.values}: shorter than its values")
                yield first, values


def parse_piece(output, start, end, first):
    """Parses one piece of an output file (whole lines, the first being line `first`) into
    its rows of the values file, if it has one: line k's values at row k - 1, as doubles."""
    values = open(output.values, "r+b") if output.values else None
    try:
        for number, block, lines in tc.chunks(output.path, start=start, end=end, first=first):
            try:
                parsed = tc.read_block(output.path, number, block, lines, output.width)
            except tc.TextFault as fault:
                raise Refusal(f"{fault.path} line {fault.number}: "
                              f"{fault.what.replace('a line', 'an output line')}") from None
            if values:
                values.seek((number - 1) * output.width * 8)
                values.write(np.ascontiguousarray(parsed, dtype=np.float64).tobytes())
    finally:
        if values:
            values.close()


def find_outputs(exp_dir, candidates, cells, allow_partial, pieces):
    outputs = []
    for quantity, disease, path in candidates:
        if not os.path.isfile(path):
            continue
        if os.path.getsize(path) == 0:
            print(f"note: {path} is empty; skipped", file=sys.stderr)
            continue
        outputs.append(Output(quantity, disease, path, cells, allow_partial, pieces[path]))
    if not outputs:
        raise Refusal(f"{exp_dir}: holds no output file of a run "
                      f"({', '.join(q['file'].format(d='<disease>') for q in QUANTITIES)})")
    return outputs


class Area:
    """What the export takes from the area's files: the cell positions (longitude, latitude),
    their text for the CSV, and each cell's class for cell_classes.tif. The files are read
    in pieces of whole lines (`ranges`: start, end, first line number), one child process
    a piece. `temperatures` None: no climate data scanned (a tool that wants the positions
    only), every complete line a cell of class COMPLETE."""

    def __init__(self, covariates, temperatures, keep_positions, output_paths, species=None):
        if not os.path.isfile(covariates):
            raise Refusal(f"{covariates}: no such file (the area's covariate file gives the cell "
                          "positions)")
        self.covariates = covariates
        self.temperatures = temperatures
        # the programs' classes, read by arbo-classes while the pieces below are scanned
        classifier = start_classes(species, covariates, temperatures)
        self.classes_decided = classifier is not None
        parts = 2 * workers.worker_count(1 << 20)
        ranges = tc.line_ranges(covariates, parts)
        climate_file = temperatures is not None and os.path.isfile(temperatures)
        climate_ranges = tc.line_ranges(temperatures, parts) if climate_file else []
        output_ranges = [tc.line_ranges(path, parts) for path in output_paths]
        every = [ranges, climate_ranges] + output_ranges
        counts = workers.run_all([partial(tc.count_range, path, a, b)
                                  for path, pieces in zip([covariates, temperatures] + output_paths,
                                                          every)
                                  for a, b in pieces])
        numbered_ones = []
        for pieces in every:
            numbered_ones.append(numbered(pieces, counts[:len(pieces)]))
            counts = counts[len(pieces):]
        self.ranges, climate_ranges = numbered_ones[:2]
        # (start, end, first line, lines) of every piece of each output file
        self.output_pieces = dict(zip(output_paths, numbered_ones[2:]))
        self.cells = sum(piece[3] for piece in self.ranges)
        if self.cells == 0:
            raise Refusal(f"{covariates}: has no cells")
        climate_ranges = [r for r in climate_ranges if r[2] <= self.cells]
        if keep_positions:
            tc.load_parser()
        scans = workers.run_all(
            [partial(scan_covariates, covariates, a, b, first, keep_positions)
             for a, b, first, _ in self.ranges]
            + [partial(scan_climate, temperatures, a, b, first, self.cells)
               for a, b, first, _ in climate_ranges])
        pieces, climate_pieces = scans[:len(ranges)], scans[len(ranges):]
        self.first, self.last = pieces[0]["first"], pieces[-1]["last"]
        self.lon = self.lat = None
        if keep_positions:
            self.lon = np.concatenate([p["lon"] for p in pieces])
            self.lat = np.concatenate([p["lat"] for p in pieces])
        if classifier is not None:
            self.classes = program_classes(classifier, self.cells)
        else:
            complete = np.concatenate([p["complete"] for p in pieces])
            self.classes = np.where(complete, COMPLETE, INCOMPLETE).astype(np.uint8)
            del complete
        del pieces
        if climate_ranges:
            climate = np.zeros(self.cells, dtype=bool)
            for (_, _, first, _), piece in zip(climate_ranges, climate_pieces):
                climate[first - 1:first - 1 + len(piece)] = piece
            self.classes[~climate] = NO_CELL
        elif climate_file:
            self.classes[:] = NO_CELL  # a file of no complete line: no cell has climate data

    def positions(self):
        """Longitudes and latitudes of every cell (read again when they were not kept)."""
        if self.lon is None:
            tc.load_parser()
            pieces = workers.run_all([partial(scan_covariates, self.covariates, a, b, first, True)
                                      for a, b, first, _ in self.ranges])
            self.lon = np.concatenate([p["lon"] for p in pieces])
            self.lat = np.concatenate([p["lat"] for p in pieces])
        return self.lon, self.lat


def start_classes(species, covariates, temperatures):
    """arbo-classes started on the area, writing into an unnamed temporary file (a pipe
    would hold it back until the scans are done), or None when it is not built, the species
    is not known or the temperature file is absent."""
    import subprocess
    import tempfile
    helper = compiled_helper("arbo-classes", "ARBO_CLASSES")
    if helper is None or species is None or temperatures is None \
            or not os.path.isfile(temperatures):
        return None
    out = tempfile.TemporaryFile()
    try:
        return subprocess.Popen([helper, species, covariates, temperatures, "/dev/stdout"],
                                stdout=out, stderr=subprocess.PIPE), out
    except OSError as failure:
        out.close()
        raise Refusal(f"cannot run {helper}: {failure.strerror}") from None


def program_classes(classifier, cells):
    """The class of every cell from arbo-classes; a cell past the end of the temperature
    file has no climate data."""
    process, out = classifier
    with out:
        err = process.communicate()[1]
        if process.returncode != 0:
            text = err.decode("ascii", "replace").strip().splitlines()
            raise Refusal(text[-1] if text else "arbo-classes failed")
        out.seek(0)
        found = np.frombuffer(out.read(cells), dtype=np.uint8)
    classes = np.full(cells, NO_CELL, dtype=np.uint8)
    classes[:len(found)] = found
    return classes


def numbered(ranges, counts):
    """(start, end, number of its first line, lines) of each byte range, from the ranges'
    line counts."""
    firsts = np.cumsum([1] + list(counts[:-1])) if counts else []
    return [(a, b, int(first), count) for (a, b), first, count in zip(ranges, firsts, counts)]


def scan_covariates(path, start, end, first, keep_positions):
    """One piece of the covariate file: its first and last positions, every position when
    `keep_positions`, and per line whether the needed fields are all there."""
    lons, lats, complete = [], [], []
    last = None
    for number, block, lines in tc.chunks(path, start=start, end=end, first=first):
        lon, lat, full = position_block(path, number, block, lines, keep_positions)
        if keep_positions or not lons:
            # copies: a column of the block's parse would hold all its fields until the end
            lons.append(lon.copy())
            lats.append(lat.copy())
        last = (float(lon[-1]), float(lat[-1]))
        complete.append(full)
    piece = dict(first=(float(lons[0][0]), float(lats[0][0])), last=last,
                 complete=np.concatenate(complete), lon=None, lat=None)
    if keep_positions:
        piece["lon"], piece["lat"] = np.concatenate(lons), np.concatenate(lats)
    return piece


def scan_climate(path, start, end, first, cells):
    """Per line of one piece of the temperature file (up to line `cells`), whether all
    twelve months are there."""
    pieces = []
    for number, block, lines in tc.chunks(path, cells, start=start, end=end, first=first):
        missing = tc.nan_in_fields(block, lines, 12, range(12))
        if missing is None:
            missing = np.isnan(climate_block(path, number, block, lines)).any(axis=1)
        pieces.append(~missing)
    return np.concatenate(pieces) if pieces else np.zeros(0, dtype=bool)


def position_block(path, first, block, lines, every=True):
    """Longitudes, latitudes and data completeness of a block of covariate lines; unless
    `every`, only the first and last lines' positions are wanted."""
    width = block[:block.index(b"\n")].count(b"\t") + 1
    if not every and width >= 9:
        missing = tc.nan_in_fields(block, lines, width, NEEDED_FIELDS)
        if missing is not None:
            last = block.rfind(b"\n", 0, len(block) - 1) + 1
            ends = [slow_positions(path, number, line)
                    for number, line in ((first, block[:block.index(b"\n") + 1]),
                                         (first + lines - 1, block[last:]))]
            check_positions(path, first, block, np.array([ends[0][0, 0], ends[1][0, 0]]),
                            np.array([ends[0][0, 1], ends[1][0, 1]]), [0, lines - 1])
            return (np.array([ends[0][0, 0], ends[1][0, 0]]),
                    np.array([ends[0][0, 1], ends[1][0, 1]]), ~missing)
    values = None
    if width >= 9 and tc.clean(block, lines, width):
        values = tc.parse_block(block, lines, width, tc.ROUGH, usecols=[0, 1] + list(NEEDED_FIELDS))
    if values is None:
        values = slow_positions(path, first, block)
    lon, lat = values[:, 0], values[:, 1]
    check_positions(path, first, block, lon, lat, range(len(lon)))
    return lon, lat, ~np.isnan(values[:, 2:]).any(axis=1)


def check_positions(path, first, block, lon, lat, lines):
    """Refuses positions that are not degrees; `lines` are their indices in the block."""
    bad = ~(np.isfinite(lon) & np.isfinite(lat) & (np.abs(lat) <= 90) & (np.abs(lon) <= 360))
    if bad.any():
        at = list(lines)[int(np.flatnonzero(bad)[0])]
        fields = tc.fields_of(block.split(b"\n")[at])
        text = " ".join(f.decode("ascii", "replace") for f in fields[:2])
        raise Refusal(f"{path} line {first + at}: {text} is not a longitude and latitude in "
                      "degrees; use --formats csv for a table of the values")


def slow_positions(path, first, block):
    """The literal reading of covariate lines: positions, then the needed fields (NaN when a
    line lacks one)."""
    out = np.full((block.count(b"\n"), 2 + len(NEEDED_FIELDS)), np.nan)
    for index, line in enumerate(block.split(b"\n")[:-1]):
        fields = tc.fields_of(line)
        position = [tc.to_number(f) for f in fields[:2]]
        if len(position) < 2 or None in position:
            raise Refusal(f"{path} line {first + index}: fields 0 and 1 are not a longitude and a "
                          "latitude")
        out[index, :2] = position
        for place, field in enumerate(NEEDED_FIELDS):
            value = tc.to_number(fields[field]) if field < len(fields) else None
            out[index, 2 + place] = np.nan if value is None else value
    return out


def climate_block(path, first, block, lines):
    """The monthly temperatures of a block of lines; NaN where a month is absent or unreadable."""
    if tc.clean(block, lines, 12):
        values = tc.parse_block(block, lines, 12, tc.ROUGH)
        if values is not None:
            return values
    out = np.full((lines, 12), np.nan)
    for index, line in enumerate(block.split(b"\n")[:-1]):
        for month, field in enumerate(tc.fields_of(line)[:12]):
            value = tc.to_number(field)
            out[index, month] = np.nan if value is None else value
    return out
