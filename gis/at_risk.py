#!/usr/bin/python3
"""Population at risk by region: per region of the area's regions file and for the whole
area, the people and cells where the epidemic season lasts at least 1, 30 and 90 days, as
the mean over the run's iterations and a 95 % interval, from brinmoor's per-iteration
totals by region (brinmoor_<disease>_regions.txt, written when ARBO_REGIONS is set). Also,
for any threshold, the people where the mean season lasts that long. CSV and Markdown."""

import csv
import io
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from catalogue import DISEASES  # noqa: E402
from gis_common import OneLineParser, Refusal, import_or_exit, run_tool  # noqa: E402
from staging import staged_files  # noqa: E402

np = import_or_exit("numpy")
import regions as rg  # noqa: E402
import runs  # noqa: E402

DEFAULT_THRESHOLDS = (1, 30, 90)
INTERVAL = (2.5, 97.5)  # percent: the 95 % interval of the iterations' totals (numpy linear)
WHOLE_AREA = "whole area"


def read_region_totals(path):
    """brinmoor's per-iteration totals by region. One line per region that holds a cell, in
    region order: the region number, then per iteration the population of its cells whose
    season in that iteration lasts at least 1, 30 and 90 days, then the numbers of those
    cells; tab-separated. Returns (thresholds, region numbers, people (regions, iterations,
    thresholds), cells (the same shape)); None when the file is absent."""
    thresholds = (1, 30, 90)
    group = 2 * len(thresholds)
    if not os.path.isfile(path):
        return None
    numbers, people, cells = [], [], []
    with open(path, encoding="ascii", errors="replace") as source:
        for line_number, line in enumerate(source, 1):
            fields = line.rstrip("\n").split("\t")
            where = f"{path} line {line_number}"
            if len(fields) < 1 + group or (len(fields) - 1) % group:
                raise Refusal(f"{where}: {len(fields)} fields, where a line holds a region and "
                              f"{group} per iteration")
            try:
                number = int(fields[0])
                values = np.array(fields[1:], dtype=np.float64).reshape(-1, group)
            except ValueError:
                raise Refusal(f"{where}: a field is not a number") from None
            if not 0 <= number <= 65535 or (numbers and number <= numbers[-1]):
                raise Refusal(f"{where}: region {fields[0]} is not above the previous line's "
                              "(0 to 65535, in order)")
            if people and values.shape[0] != people[0].shape[0]:
                raise Refusal(f"{where}: {values.shape[0]} iterations where line 1 has "
                              f"{people[0].shape[0]}")
            if not np.isfinite(values).all() or (values < 0).any():
                raise Refusal(f"{where}: a total is negative or not finite")
            numbers.append(number)
            people.append(values[:, :len(thresholds)])
            cells.append(values[:, len(thresholds):])
    if not numbers:
        raise Refusal(f"{path}: is empty (no region holds a cell?)")
    return thresholds, np.array(numbers), np.array(people), np.array(cells)


def interval(totals):
    """Mean, low and high end of the 95 % interval of per-iteration totals (last axis)."""
    low, high = np.percentile(totals, INTERVAL, axis=-1)
    return totals.mean(axis=-1), low, high


class Table:
    """The figures of one run: per row (the regions holding a cell, then the whole area) its
    number (-1 for the whole area), name, cells and population, the per-iteration totals
    (rows, iterations, thresholds) or None, and the people where the mean season reaches
    each threshold."""


def region_table(run, regions_file=None, names_file=None, thresholds=DEFAULT_THRESHOLDS,
                 columns=None):
    """The run's Table. `columns` (population, season), when given, are the area's
    populations and the mean season lengths already read."""
    regions_file = regions_file or rg.regions_path(run.root, run.area)
    names_file = names_file or rg.names_path(regions_file)
    if not os.path.isfile(regions_file):
        raise Refusal(f"{regions_file}: no such file (make it with gis/regions.py --area "
                      f"{run.area}, and run brinmoor with ARBO_REGIONS set to it)")
    if columns is None:
        import workers
        tasks = (runs.population_tasks(run), runs.season_tasks(run))
        parts = workers.run_all(tasks[0] + tasks[1])
        columns = (runs.gathered(parts[:len(tasks[0])]), runs.gathered(parts[len(tasks[0]):]))
        del parts
    population, season = columns
    del columns
    region_of = read_regions_file(regions_file, len(population))
    if len(season) != len(population):
        raise Refusal(f"{run.path('brinmoor_{d}.txt')}: has {len(season)} lines but the area has "
                      f"{len(population)} cells")
    names = rg.read_names(names_file)
    table = Table()
    table.run, table.thresholds = run, tuple(thresholds)
    # a population that is not a number or infinite (a missing-data cell) counts as none
    people = population
    # the cells' indices sorted by region (cells in none first): each region is a slice of
    # them; sums of the area file's populations correctly rounded (math.fsum), in any order
    order = np.argsort(region_of, kind="stable")
    ranked = region_of[order]
    edges = np.concatenate(([0], np.flatnonzero(np.diff(ranked)) + 1, [len(order)]))
    held, slices, outside = [], [], slice(0, 0)
    for a, b in zip(edges[:-1].tolist(), edges[1:].tolist()):
        if b > a and ranked[a] < 0:
            outside = slice(a, b)
        elif b > a:
            held.append(int(ranked[a]))
            slices.append(slice(a, b))
    del ranked
    table.numbers = held + [-1]
    table.names = [names.get(n, f"region {n}") for n in held] + [WHOLE_AREA]
    cells, population_sums, of_mean = [], [], []
    for part in slices:
        picked = order[part]
        here, lengths = people[picked], season[picked]
        known = np.isfinite(here)
        cells.append(len(picked))
        population_sums.append(math.fsum(here[known]))
        of_mean.append([math.fsum(here[known & (lengths >= t)]) for t in thresholds])
    known = np.isfinite(people)
    cells.append(len(people))
    population_sums.append(math.fsum(people[known]))
    of_mean.append([math.fsum(people[known & (season >= t)]) for t in thresholds])
    del known
    table.cells, table.population = np.array(cells), np.array(population_sums)
    table.of_mean = np.array(of_mean)
    here = people[order[outside]]
    table.outside = (outside.stop - outside.start, math.fsum(here[np.isfinite(here)]))
    del order
    table.region_of, table.season = region_of, season
    table.totals_file = run.path("brinmoor_{d}_regions.txt")
    table.people = table.cell_totals = None
    table.engine_thresholds = ()
    found = read_region_totals(table.totals_file)
    if found is not None:
        engine_thresholds, numbers, by_region, cells = found
        check_totals(table, numbers, by_region, cells)
        # the whole area: the sum over the regions, correctly rounded (cells in no region
        # are in no total)
        whole = np.apply_along_axis(math.fsum, 0, by_region)
        table.people = np.concatenate([by_region, whole[None]])
        table.cell_totals = np.concatenate([cells, cells.sum(axis=0)[None]])
        table.engine_thresholds = engine_thresholds
    return table


def read_regions_file(path, cells):
    """The region number of each area cell (int32), -1 for an empty line. Read in blocks
    of whole lines, so that the temporaries stay small whatever the area."""
    with open(path, "rb") as source:
        text = source.read()
    lines = text.count(b"\n") + (0 if text.endswith(b"\n") or not text else 1)
    if lines != cells:
        raise Refusal(f"{path}: has {lines} lines but the area has {cells} cells")
    out = np.full(cells, -1, dtype=np.int32)
    at, line = 0, 0
    while at < len(text):
        cut = text.find(b"\n", min(at + REGION_BLOCK, len(text)))
        cut = len(text) if cut < 0 else cut + 1
        block = text[at:cut]
        count = block.count(b"\n") + (0 if block.endswith(b"\n") else 1)
        if not region_block(block, out[line:line + count]):
            return read_regions_slowly(path, text, out)
        at, line = cut, line + count
    return out


REGION_BLOCK = 4 << 20  # bytes of the regions file turned into numbers at once


def region_block(block, out):
    """Fills `out` with the numbers of a block of lines of digits (empty lines stay -1);
    False when a line is anything else, or a number above 65535."""
    raw = np.frombuffer(block, dtype=np.uint8)
    if not ((raw == 10) | ((raw >= 48) & (raw <= 57))).all():
        return False
    ends = np.flatnonzero(raw == 10)
    if len(ends) < len(out):  # the last line has no line feed
        ends = np.concatenate((ends, [len(raw)]))
    starts = np.concatenate(([0], ends[:-1] + 1))
    if len(ends) and (ends - starts).max() > 5:
        return False
    value = np.zeros(len(out), dtype=np.int64)
    for place in range(5):  # at most five digits: value = value * 10 + digit, left to right
        where = starts + place
        more = where < ends
        value[more] = value[more] * 10 + (raw[where[more]].astype(np.int64) - 48)
    if (value > 65535).any():
        return False
    filled = ends > starts
    out[filled] = value[filled]
    return True


def read_regions_slowly(path, text, out):
    """The literal reading, which names the first bad line."""
    for index, line in enumerate(text.split(b"\n")[:len(out)]):
        word = line.strip()
        if word:
            if not word.isdigit() or int(word) > 65535:
                raise Refusal(f"{path} line {index + 1}: '{word.decode('ascii', 'replace')}' "
                              "is not a region number 0 to 65535")
            out[index] = int(word)
    return out


def check_totals(table, numbers, people, cells):
    """The run's totals must be of this regions file and area: the same regions, never more
    cells or people at risk than a region has."""
    held = np.array(table.numbers[:-1])
    where = table.totals_file
    if len(numbers) != len(held) or (numbers != held).any():
        raise Refusal(f"{where}: its regions ({len(numbers)}) are not those of the regions "
                      f"file ({len(held)}); was the run made with another ARBO_REGIONS?")
    too_many = cells.max(axis=(1, 2)) > table.cells[:-1]
    too_much = people.max(axis=(1, 2)) > table.population[:-1] * (1 + 1e-12) + 1e-6
    bad = np.flatnonzero(too_many | too_much)
    if bad.size:
        raise Refusal(f"{where}: region {numbers[bad[0]]} has more cells or people at risk in an "
                      "iteration than the area file gives it; a run of another area?")


def parse_thresholds(text):
    try:
        values = tuple(int(v) for v in text.split(","))
    except ValueError:
        raise Refusal(f"--thresholds {text}: give whole days, e.g. 1,30,90") from None
    if not values or any(not 1 <= v <= 365 for v in values) or len(set(values)) != len(values):
        raise Refusal(f"--thresholds {text}: distinct days from 1 to 365")
    return values


def figures(table, row, threshold):
    """(mean, low, high) of people and of cells for a row and threshold, or None where the
    run's totals do not give that threshold."""
    if table.people is None or threshold not in table.engine_thresholds:
        return None
    at = table.engine_thresholds.index(threshold)
    return (interval(table.people[row, :, at]), interval(table.cell_totals[row, :, at]))


def csv_text(table):
    out = io.StringIO()
    writer = csv.writer(out, lineterminator="\n")
    header = ["region", "name", "cells", "population"]
    for t in table.thresholds:
        header += [f"people_{t}d_mean", f"people_{t}d_low", f"people_{t}d_high",
                   f"cells_{t}d_mean", f"cells_{t}d_low", f"cells_{t}d_high",
                   f"people_{t}d_of_mean_season"]
    writer.writerow(header)
    for row, (number, name) in enumerate(zip(table.numbers, table.names)):
        fields = ["" if number < 0 else number, name, table.cells[row],
                  number_text(table.population[row])]
        for place, t in enumerate(table.thresholds):
            found = figures(table, row, t)
            fields += ([number_text(v) for pair in found for v in pair] if found else [""] * 6)
            fields.append(number_text(table.of_mean[row, place]))
        writer.writerow(fields)
    return out.getvalue()


def number_text(value):
    """The shortest text that reads back as the same double; whole numbers without '.0'."""
    text = repr(float(value))
    return text[:-2] if text.endswith(".0") else text


def grouped(value):
    return f"{value:,.0f}".replace(",", "\u2009")


def order_of_rows(table):
    """The regions by people at risk at the first threshold (largest first), then name;
    the whole area last."""
    key = []
    for row in range(len(table.numbers) - 1):
        found = figures(table, row, table.thresholds[0])
        risk = found[0][0] if found else table.of_mean[row, 0]
        key.append((-risk, table.names[row]))
    return sorted(range(len(key)), key=lambda r: key[r]) + [len(table.numbers) - 1]


def markdown_rows(table):
    """(header, rows) of the table of people at risk, as text cells: a threshold the run's
    totals give has its mean and interval, another the people where the mean season reaches it."""
    from_totals = [figures(table, 0, t) is not None for t in table.thresholds]
    header = ["Region", "Cells", "Population"] + [
        f"People, season ≥ {t} d: mean (95 % interval)" if given
        else f"People where the mean season ≥ {t} d"
        for t, given in zip(table.thresholds, from_totals)]
    rows = []
    for row in order_of_rows(table):
        cells = [table.names[row], str(table.cells[row]), grouped(table.population[row])]
        for place, t in enumerate(table.thresholds):
            found = figures(table, row, t)
            if found:
                (mean, low, high), _ = found
                cells.append(f"{grouped(mean)} ({grouped(low)}–{grouped(high)})")
            else:
                cells.append(grouped(table.of_mean[row, place]))
        rows.append(cells)
    return header, rows


def notes(table):
    """What a reader of the table must know, as sentences."""
    said = []
    if table.people is None:
        said.append(f"No per-iteration totals ({os.path.basename(table.totals_file)} is absent: "
                    "run brinmoor with ARBO_REGIONS set to the regions file): only the people "
                    "where the mean season reaches each threshold are given.")
    else:
        iterations = table.people.shape[1]
        said.append(f"Mean and 95 % interval (2.5 and 97.5 % quantiles) over the run's "
                    f"{iterations} iterations; every cell of an iteration shares its parameter "
                    "draw, so the interval is that of the total.")
        others = [t for t in table.thresholds if t not in table.engine_thresholds]
        if others:
            said.append(f"The run's totals give {', '.join(map(str, table.engine_thresholds))} "
                        f"days only: for {', '.join(map(str, others))} days the people where the "
                        "mean season reaches it are given.")
    if table.outside[0]:
        said.append(f"{table.outside[0]} cells ({grouped(table.outside[1])} people) lie in no "
                    "region: they count in the whole area's row but in no region's"
                    + (", nor in its per-iteration totals." if table.people is not None else "."))
    return said


def markdown_text(table):
    header, rows = markdown_rows(table)
    run = table.run
    lines = [f"Population at risk: {run.species}, {run.disease}, area {run.area}", "",
             "| " + " | ".join(header) + " |",
             "|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|"]
    lines += ["| " + " | ".join(cells) + " |" for cells in rows]
    lines += [""] + notes(table)
    return "\n".join(lines) + "\n"


def outputs_of(run, out):
    stem = out or run.path("at_risk_{d}")
    return stem + ".csv", stem + ".md"


def parse_arguments(argv):
    parser = OneLineParser(
        prog="at_risk.py",
        description="Write the population at risk per region and for the whole area of a run "
                    "(RUN/at_risk_DISEASE.csv and .md), from the area's regions file and "
                    "brinmoor's per-iteration totals by region.")
    parser.add_argument("run", metavar="RUN", help="the run's outputs, ROOT/exp/SPECIES/AREA")
    parser.add_argument("--disease", choices=DISEASES, help="default: the one the run holds")
    parser.add_argument("--regions", help="the regions file (default: "
                        "ROOT/input_files/AREA/regions_AREA.txt)")
    parser.add_argument("--names", help="its names file (default: beside it, *_names.tsv)")
    parser.add_argument("--thresholds", default="1,30,90",
                        help="season lengths in days (default %(default)s)")
    parser.add_argument("--out", help="path of the files without .csv/.md (default "
                        "RUN/at_risk_DISEASE)")
    return parser.parse_args(argv)


def write_whole(paths_and_texts):
    path = None
    try:
        with staged_files() as staged:
            for path, text in paths_and_texts:
                with open(staged.path_for(path), "w", encoding="utf-8") as out:
                    out.write(text)
            staged.commit()
    except OSError as failure:
        raise Refusal(f"cannot write {path}: {failure.strerror or failure}") from None


def main(argv=None):
    args = parse_arguments(sys.argv[1:] if argv is None else argv)
    run = runs.Run(args.run, args.disease)
    table = region_table(run, args.regions, args.names, parse_thresholds(args.thresholds))
    csv_path, md_path = outputs_of(run, args.out)
    write_whole([(csv_path, csv_text(table)), (md_path, markdown_text(table))])
    print(csv_path)
    print(md_path)
    if table.people is None:
        print(f"note: {table.totals_file} is absent: no intervals (run brinmoor with "
              "ARBO_REGIONS set to the regions file)", file=sys.stderr)


if __name__ == "__main__":
    run_tool(main)
