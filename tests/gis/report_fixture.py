"""A small run for the tests of regions, population at risk, comparisons and reports: an area
of 10 x 8 cells of 0.5 degree over the western Alps (France, Switzerland, Italy and their
neighbours), the programs' text outputs in their formats, and brinmoor's per-iteration
totals by region written literally from per-iteration season lengths."""

import os

import numpy as np

COLUMNS, ROWS, WEST, NORTH, STEP = 10, 8, 5.0, 48.0, 0.5
ITERATIONS = 40
MISSING = {(0, 0), (7, 9)}  # a covariate is nan: missing-data cells
FEW = {(2, 3)}              # 6 people


def centres():
    """(lon, lat) of every cell, row by row from the north-west corner."""
    return [(WEST + (c + 0.5) * STEP, NORTH - (r + 0.5) * STEP)
            for r in range(ROWS) for c in range(COLUMNS)]


def population_text(r, c):
    if (r, c) in FEW:
        return "6"
    k = r * COLUMNS + c
    return f"{1000 + (k * 7919) % 90000}.{k % 10}" if k % 3 else str(500 + k * 113)


def write_area(root, area):
    """The area's covariate and temperature files; returns the population of every cell
    (nan for missing-data cells) as the covariate file gives it."""
    folder = os.path.join(root, "input_files", area)
    os.makedirs(folder, exist_ok=True)
    people = []
    with open(os.path.join(folder, f"lm_clim_covariates_{area}.csv"), "w") as cov, \
            open(os.path.join(folder, f"wc_temp_{area}.csv"), "w") as temp:
        for (lon, lat), (r, c) in zip(centres(), [(r, c) for r in range(ROWS)
                                                  for c in range(COLUMNS)]):
            population = population_text(r, c)
            fields = ["1.5", "nan" if (r, c) in MISSING else "2.5", "3.5", "250", "7.5", "1",
                      population]
            cov.write("\t".join([f"{lon:.2f}", f"{lat:.2f}"] + fields) + "\n")
            temp.write("\t".join(f"{8 + m + 0.1 * c:.2f}" for m in range(12)) + "\n")
            people.append(float("nan") if (r, c) in MISSING else float(population))
    return np.array(people)


def seasons(shift=0, seed=1):
    """(iterations, cells) season lengths in days of every iteration: 0 for cells the
    programs do not simulate, a length that grows to the south-west otherwise."""
    generator = np.random.default_rng(seed)
    days = np.zeros((ITERATIONS, ROWS * COLUMNS), dtype=np.int64)
    for k, (r, c) in enumerate((r, c) for r in range(ROWS) for c in range(COLUMNS)):
        if (r, c) in MISSING or (r, c) in FEW:
            continue
        base = 12 * r + 9 * (COLUMNS - c) - 40 + shift
        days[:, k] = np.clip(base + generator.integers(-35, 36, ITERATIONS), 0, 365)
    return days


def write_outputs(root, species, area, days, disease="deng", density_scale=1.0):
    """brinmoor's and calverin's text outputs, from per-iteration season lengths."""
    exp = os.path.join(root, "exp", species, area)
    os.makedirs(exp, exist_ok=True)
    missing = [(r, c) in MISSING for r in range(ROWS) for c in range(COLUMNS)]
    mean, sd = days.mean(axis=0), days.std(axis=0, ddof=1)
    with open(os.path.join(exp, f"brinmoor_{disease}.txt"), "w") as season, \
            open(os.path.join(exp, f"brinmoor_{disease}_sd.txt"), "w") as spread, \
            open(os.path.join(exp, f"R0_{disease}.txt"), "w") as r0, \
            open(os.path.join(exp, f"R0_{disease}_sd.txt"), "w") as r0_sd, \
            open(os.path.join(exp, "density.txt"), "w") as density, \
            open(os.path.join(exp, "density_sd.txt"), "w") as density_sd:
        for k in range(ROWS * COLUMNS):
            if missing[k]:
                season.write("nan\n")
                spread.write("nan\n")
                for handle, width in ((r0, 12), (density, 12)):
                    handle.write("\t".join(["nan"] * width) + "\n")
                r0_sd.write("nan\n")
                density_sd.write("nan\n")
                continue
            season.write(f"{mean[k]:.1f}\n")
            spread.write(f"{sd[k]:.1f}\n")
            peak = mean[k] / 60
            curve = [max(0.0, peak * np.sin(np.pi * (m - 2) / 9)) if 2 <= m <= 11 else 0.0
                     for m in range(12)]
            r0.write("\t".join(f"{v:.2f}" for v in curve) + "\n")
            r0_sd.write(f"{0.1 * peak:.2f}\n")
            density.write("\t".join(f"{density_scale * 40 * v * (k + 1):.2f}" for v in curve)
                          + "\n")
            density_sd.write(f"{density_scale * (k + 1):.6f}\n")
    return exp


def read_regions(path):
    """The regions file: a region number or None per line."""
    with open(path) as lines:
        return [int(line) if line.strip() else None for line in lines.read().splitlines()]


THRESHOLDS = (1, 30, 90)


def write_region_totals(path, regions, population, days):
    """brinmoor_<disease>_regions.txt, literally: a line per region that holds a cell, in
    region order: the region, then per iteration the population of its cells whose season
    lasts at least 1, 30 and 90 days and the numbers of such cells."""
    lines = []
    for region in sorted({r for r in regions if r is not None}):
        cells = [k for k, r in enumerate(regions) if r == region]
        fields = [str(region)]
        for iteration in days:
            people, counts = [], []
            for threshold in THRESHOLDS:
                hit = [k for k in cells if iteration[k] >= threshold]
                people.append(sum(population[k] for k in hit))
                counts.append(len(hit))
            fields += [f"{p:.1f}" for p in people] + [str(n) for n in counts]
        lines.append("\t".join(fields))
    with open(path, "w") as out:
        out.write("\n".join(lines) + "\n")
