"""The exporter's CSV tables: per line of an output, the cell's lon and lat as the area's
covariate file gives them, then the values as the run wrote them."""

import os
from functools import partial

import numpy as np

import text_columns as tc
from catalogue import MONTHS
from gis_common import Refusal

# Lines joined into CSV rows at once: bounds the covariate text held beside an output chunk
# of short lines (a one-value file has a million lines in a chunk).
CSV_LINES = int(os.environ.get("GIS_CSV_LINES", 1 << 16))


def write_csv(output, starts, path):
    """An output's CSV: per line, the cell's lon and lat as the covariate file gives them
    (`starts`, the pieces write_row_starts made), then the values as the run wrote them
    (the parse has checked them)."""
    header = ["lon", "lat"] + ([m[:3].lower() for m in MONTHS] if output.quantity["monthly"]
                               else [output.name])
    positions = tc.LineTaker(starts)
    try:
        with open(path, "wb") as csv:
            csv.write((",".join(header) + "\n").encode())
            for _, text, lines in tc.chunks(output.path, output.lines):
                ends = np.flatnonzero(np.frombuffer(text, dtype=np.uint8) == 10)
                for lo in range(0, lines, CSV_LINES):
                    hi = min(lo + CSV_LINES, lines)
                    start = int(ends[lo - 1]) + 1 if lo else 0
                    rows = tc.prefixed_lines(positions.take(hi - lo),
                                             text[start:int(ends[hi - 1]) + 1])
                    if rows is None:
                        raise Refusal(f"{output.path}: more lines than the area's covariate file")
                    csv.write(rows)
    finally:
        positions.close()


def row_starts_tasks(staged, out_dir, area):
    """Tasks that write the start of every cell's CSV row, "lon,lat," as the covariate file
    gives them, a line per cell, into scratch files, one per piece of the file: cut from the
    covariate text once, not again for each output file. Returns the tasks and the paths."""
    paths = [staged.scratch_path(os.path.join(out_dir, f"row_starts_{k}.csv"))
             for k in range(len(area.ranges))]
    tasks = [partial(write_starts_piece, path, area.covariates, start, end)
             for path, (start, end, _, _) in zip(paths, area.ranges)]
    return tasks, paths


def write_starts_piece(path, covariates, start, end):
    with open(path, "wb") as starts:
        for _, block, _ in tc.chunks(covariates, start=start, end=end):
            starts.write(tc.leading_fields(block, 2))
