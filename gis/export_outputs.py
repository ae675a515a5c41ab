#!/usr/bin/python3
"""Turns the one-line-per-cell outputs of a run into GeoTIFF, CF NetCDF, CSV and PNG maps,
placing each line at the grid cell that the area's covariate file gives for it. The recipe:
the outputs and the area read (export_cells), the grid (export_grid), then every file
written by its writer (export_geotiff, export_netcdf, export_csv, maps) under a temporary
name and all renamed at the end."""

import os
import sys
import time
from functools import partial

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from gis_common import OneLineParser, Refusal, import_or_exit, run_tool  # noqa: E402

import_or_exit("numpy")
import_or_exit("pandas")
import workers  # noqa: E402
from catalogue import (CONTINENTS, DISEASES, GRID_FILE, SPECIES, candidate_files,  # noqa: E402
                       present_files, read_grid_file, read_locks, record_of, run_metadata,
                       run_records)
from export_cells import Area, find_outputs, parse_piece  # noqa: E402
from export_csv import row_starts_tasks, write_csv  # noqa: E402
from export_geotiff import geotiff_sink, make_cog, write_classes  # noqa: E402
from export_grid import Grid, placed_blocks  # noqa: E402
from export_netcdf import netcdf_part, write_netcdf  # noqa: E402
from staging import staged_files  # noqa: E402

FORMATS = ("tif", "nc", "csv", "png")


# Workers writing the files at once. A map or a compressed GeoTIFF holds 100-200 MB at
# 10^7 cells, the other parts 40-80 MB: eight keep the export within 1 GB (and no slower:
# the maps of the monthly outputs are its longest path). The reading before them takes
# every core.
EXPORT_WORKERS = 8


# The parts of an output's export, each a pass over its values: the GeoTIFF kept, the map
# (drawn from an uncompressed scratch GeoTIFF of its own, which GDAL reads decimated
# without inflating every strip), the NetCDF variable, the CSV.
PARTS = ("tif", "map", "nc", "csv")


def plan_files(output, want, staged, finals, out_dir, context):
    """The paths, staged beside their targets, that an output's export writes; `finals`
    gets its kept files in the order they are listed."""
    stem = os.path.join(out_dir, output.base)
    plan = dict(tif=None, plain=None, map_tif=None, csv=None, png=None, nc=None)
    if "tif" in want:
        plan["tif"] = staged.path_for(stem + ".tif")
        plan["plain"] = staged.scratch_path(stem + ".tif") if context["cog"] else plan["tif"]
        finals.append(stem + ".tif")
    if "csv" in want:
        finals.append(stem + ".csv")
        plan["csv"] = staged.path_for(finals[-1])
    if "png" in want:
        finals.append(stem + ".png")
        plan["png"] = staged.path_for(finals[-1])
        plan["map_tif"] = staged.scratch_path(stem + ".tif")
    if "nc" in want:
        plan["nc"] = staged.scratch_path(stem + ".nc")
    return plan


def parts_of(plan):
    return [part for part, wanted in zip(PARTS, (plan["tif"], plan["png"], plan["nc"], plan["csv"]))
            if wanted]


def export_part(output, grid, plan, part, context):
    """One part of an output's export (see PARTS), a pass over its parsed values (the CSV:
    over its text) a block of rows at a time. Runs in a child process."""
    if part == "csv":
        write_csv(output, context["row_starts"], plan["csv"])
        return
    cog = part == "tif" and plan["plain"] != plan["tif"]  # written tiled, then copied
    if part == "nc":
        nc, variable = netcdf_part(plan["nc"], output, grid)
        if output.quantity["monthly"]:
            def sink(top, block):
                variable[:, top:top + block.shape[1]] = block
        else:
            def sink(top, block):
                variable[top:top + block.shape[1]] = block[0]
        close = nc.close
    else:
        sink, close = geotiff_sink(output, grid, plan["plain"] if part == "tif" else plan["map_tif"],
                                   context, compress=part == "tif", tiled=cog)
    for top, block in placed_blocks(grid, output.blocks(), output.width):
        sink(top, block)
    close()
    if cog:
        make_cog(plan["plain"], plan["tif"])
    if part == "map":
        draw_map(plan["png"], plan["map_tif"], output, context)


def export_tasks(outputs, grid, plans, context):
    """The tasks of the export, a part of an output each, in output order; and the order to
    start them in: the largest files first, a file's map before its other parts."""
    tasks, sizes = [], []
    for output, plan in zip(outputs, plans):
        for part in parts_of(plan):
            tasks.append(partial(export_part, output, grid, plan, part, context))
            sizes.append(os.path.getsize(output.path) * (2 if part == "map" else 1))
    order = sorted(range(len(tasks)), key=lambda k: -sizes[k])
    return tasks, order


def parse_tasks(outputs):
    """A task per piece of each output file, parsing it into the output's values file; the
    largest pieces first."""
    tasks, sizes = [], []
    for output in outputs:
        for start, end, first, _ in output.pieces:
            tasks.append(partial(parse_piece, output, start, end, first))
            sizes.append(end - start)
    return tasks, sorted(range(len(tasks)), key=lambda k: -sizes[k])


def draw_map(png, tif, output, context):
    """The PNG map of an output from its GeoTIFF, which maps.draw reads at the figure's
    resolution (and its scale from the extremes of every cell the GeoTIFF records)."""
    import maps
    maps.draw(png, tif, context.get("classes_path"), output.quantity,
              dict(species=context["species"], area=context["area"], disease=output.disease,
                   continent=output.run.get("continent")),
              dict(outlines=context["outlines"]))


def parse_arguments():
    parser = OneLineParser(
        description="Write the outputs of a run below ROOT/exp/SPECIES/AREA/ as GeoTIFF, NetCDF, "
                    "CSV and PNG maps, on the grid the area was made on (or that of the cell "
                    "positions in the area's covariate file).")
    parser.add_argument("--root", default=".", help="project directory holding input_files/ and "
                        "exp/ (default: the current directory)")
    parser.add_argument("--area", required=True)
    parser.add_argument("--species", required=True, choices=SPECIES)
    parser.add_argument("--disease", action="append", choices=DISEASES,
                        help="export only this disease's files (may be repeated; default: all found)")
    parser.add_argument("--formats", default=",".join(FORMATS),
                        help=f"comma-separated subset of {','.join(FORMATS)} (default: all)")
    parser.add_argument("--out", help="directory for the files (default: ROOT/exp/SPECIES/AREA/gis)")
    parser.add_argument("--partial", action="store_true",
                        help="export the complete lines of a run that stopped early (the other "
                        "cells are nodata) instead of refusing its outputs")
    parser.add_argument("--float32", action="store_true",
                        help="GeoTIFF values as 32-bit floats (default 64-bit: every value as the "
                        "text gives it)")
    parser.add_argument("--record", action="append", metavar="PATH",
                        help="a run record written elsewhere (ARBO_RUN_RECORD=PATH), besides "
                        "those beside the outputs (may be repeated)")
    parser.add_argument("--continent", choices=CONTINENTS,
                        help="the continent the run was made for, in the maps' titles and the "
                        "files' metadata, where no run record beside the outputs gives it")
    parser.add_argument("--cog", action="store_true",
                        help="GeoTIFFs as Cloud-Optimised GeoTIFF (GDAL's COG driver)")
    return parser.parse_args()


def main():
    args = parse_arguments()
    formats = [f for f in args.formats.split(",") if f]
    unknown = [f for f in formats if f not in FORMATS]
    if unknown or not formats:
        raise Refusal(f"--formats takes a comma-separated subset of {','.join(FORMATS)}, "
                      f"not '{args.formats}'")
    exp_dir = os.path.join(args.root, "exp", args.species, args.area)
    area_dir = os.path.join(args.root, "input_files", args.area)
    covariates = os.path.join(area_dir, f"lm_clim_covariates_{args.area}.csv")
    grid_file = read_grid_file(os.path.join(area_dir, GRID_FILE.format(area=args.area)))
    candidates = candidate_files(exp_dir, args.disease or DISEASES)
    present = present_files(candidates)
    held = read_locks(present)  # noqa: F841  (held until the export ends)
    area = Area(covariates, os.path.join(area_dir, f"wc_temp_{args.area}.csv"),
                grid_file is None and formats != ["csv"], present,
                species=args.species if formats != ["csv"] else None)
    outputs = find_outputs(exp_dir, candidates, area.cells, args.partial, area.output_pieces)
    records = run_records(exp_dir, args.record or ())
    for output in outputs:
        output.run = run_metadata(record_of(records, output.quantity, output.disease),
                                  args.continent)
    grid = None
    if formats != ["csv"]:
        import_or_exit("osgeo")
        from osgeo import gdal
        gdal.UseExceptions()
        gdal.SetCacheMax(16 << 20)  # per worker process: blocks are written whole anyway
        grid = Grid(area, covariates, grid_file)
    if "png" in formats:
        import_or_exit("matplotlib")
        import maps  # noqa: F401  (imported once here, not in every child)
    if "nc" in formats:
        import_or_exit("netCDF4")
        import_or_exit("h5py")
    context = dict(species=args.species, area=args.area, float32=args.float32, cog=args.cog,
                   history=f"{time.strftime('%Y-%m-%dT%H:%M:%SZ', time.gmtime())}: "
                           + " ".join(["export_outputs.py"] + sys.argv[1:]))
    out_dir = args.out or os.path.join(exp_dir, "gis")
    written = write_all(out_dir, formats, outputs, area, grid, context)
    for path in written:
        print(path)


def write_all(out_dir, formats, outputs, area, grid, context):
    """Writes every requested file under a temporary name, then renames them all."""
    made = [] if os.path.isdir(out_dir) else [out_dir]
    try:
        with staged_files(made) as staged:
            os.makedirs(out_dir, exist_ok=True)
            finals = stage_all(staged, out_dir, formats, outputs, area, grid, context)
            staged.commit()
            for output in outputs:
                if output.note:
                    print(output.note, file=sys.stderr)
            if ("tif" in formats or "png" in formats) and not os.path.isfile(area.temperatures):
                print(f"note: {area.temperatures} is absent; cell_classes.tif tells the cells "
                      "with climate data only by their covariates", file=sys.stderr)
    except (OSError, RuntimeError) as failure:
        raise Refusal(f"cannot write into {out_dir}: {failure}") from None
    except MemoryError:
        raise Refusal("out of memory while exporting; free memory or export fewer formats at "
                      "once") from None
    return finals


def stage_all(staged, out_dir, formats, outputs, area, grid, context):
    """Writes every requested file at its staged path; returns the files kept, in the
    order they are listed."""
    finals = []
    if "tif" in formats or "png" in formats:
        final = os.path.join(out_dir, "cell_classes.tif")
        keep = "tif" in formats
        context["classes_path"] = write_classes(staged, final, area, grid, context, keep)
        if keep:
            finals.append(final)
    if "png" in formats:
        import maps
        # read (and, when missing, said) once here, for the maps the workers draw
        context["outlines"] = maps.grid_outlines(context["classes_path"])
    plans = [plan_files(output, formats, staged, finals, out_dir, context)
             for output in outputs]
    if "nc" in formats:
        nc_final = os.path.join(out_dir, f"{context['species']}_{context['area']}.nc")
        nc_path = staged.path_for(nc_final)
    # the values of every output parsed once, in pieces, into scratch files (checked
    # only, for the CSV alone: it copies the text)
    for output in outputs if formats != ["csv"] else ():
        output.values = staged.scratch_path(os.path.join(out_dir, output.base + ".values"))
        with open(output.values, "wb") as values:
            values.truncate(output.lines * output.width * 8)
    tasks, order = parse_tasks(outputs)
    if "csv" in formats:
        starts, context["row_starts"] = row_starts_tasks(staged, out_dir, area)
        order = list(range(len(tasks), len(tasks) + len(starts))) + order
        tasks += starts
    workers.run_all(tasks, order=order)
    tasks, order = export_tasks(outputs, grid, plans, context)
    workers.run_all(tasks, workers.worker_count(len(tasks), EXPORT_WORKERS), order)
    if "nc" in formats:
        write_netcdf(nc_path, outputs, plans, grid, context)
        finals.append(nc_final)
    return finals


if __name__ == "__main__":
    run_tool(main)
    # Every file is closed by now; the interpreter's teardown of GDAL, matplotlib and
    # pandas would take a third of a second more.
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)