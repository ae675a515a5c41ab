"""The exporter's GeoTIFFs: an output's values (a band per month of a monthly output),
cell_classes.tif, and their Cloud-Optimised copies."""

import os

import numpy as np

from catalogue import MONTHS, NO_CELL, classes_metadata
from export_grid import placed_blocks
from extremes import extremes_of, record_extremes

def band_names(output):
    return list(MONTHS) if output.quantity["monthly"] else [output.quantity["long_name"]]


def open_geotiff(path, grid, bands, data_type, metadata, compress, tiled, threads=True):
    """A GeoTIFF on the grid, ready for blocks of rows. A scratch file only the maps read
    goes uncompressed (DEFLATE is most of its writing); a COG is first written tiled.
    `threads` (DEFLATE on four threads) is for child processes only: a forked child
    cannot use a GDAL thread pool its parent started."""
    from osgeo import gdal
    options = ["INTERLEAVE=BAND", "BIGTIFF=IF_SAFER"]
    if compress:
        options += ["COMPRESS=DEFLATE", "PREDICTOR=2" if data_type == gdal.GDT_Byte else "PREDICTOR=3"]
        if threads:
            options.append("NUM_THREADS=4")
    if tiled:
        options += ["TILED=YES", "BLOCKXSIZE=512", "BLOCKYSIZE=512"]
    elif compress:
        options.append(f"BLOCKYSIZE={grid.strip_rows}")
    dataset = gdal.GetDriverByName("GTiff").Create(path, grid.columns, grid.rows, bands,
                                                   data_type, options)
    dataset.SetGeoTransform(grid.geotransform)
    dataset.SetProjection(grid.crs_wkt)
    dataset.SetMetadata(metadata)
    return dataset


def geotiff_sink(output, grid, path, context, compress, tiled):
    """An output's GeoTIFF at `path`: a function taking blocks of rows, and one closing it."""
    from osgeo import gdal
    data_type = gdal.GDT_Float32 if context["float32"] else gdal.GDT_Float64
    metadata = {"quantity": output.quantity["long_name"], "units": output.quantity["units"],
                "species": context["species"], "disease": output.disease or "any",
                "area": context["area"], "source": os.path.basename(output.path), **output.run}
    holder = [open_geotiff(path, grid, output.width, data_type, metadata, compress, tiled)]
    for index, name in enumerate(band_names(output)):
        band = holder[0].GetRasterBand(index + 1)
        band.SetNoDataValue(float("nan"))
        band.SetDescription(name)
        band.SetUnitType(output.quantity["units"])
    band = None

    # per band, the extremes of the values as stored, recorded in its metadata for the maps
    found = [extremes_of([]) for _ in range(output.width)]

    def sink(top, block):
        stored = block.astype(np.float32) if context["float32"] else block
        for index in range(output.width):
            extremes_of([stored[index]], found[index])
        if block.shape[0] > 1:
            holder[0].WriteArray(block, 0, top)
        else:
            holder[0].GetRasterBand(1).WriteArray(block[0], 0, top)

    def close():
        for index in range(output.width):
            record_extremes(holder[0].GetRasterBand(index + 1), found[index])
        holder[0].FlushCache()
        holder[0] = None
    return sink, close


def make_cog(plain, target, resampling="NEAREST"):
    """Copies a closed GeoTIFF into a Cloud-Optimised one by GDAL's COG driver. Its
    overviews take one cell's value each (nearest; the most frequent for classes), so every
    zoomed-out level holds only values of the data: the driver's default, cubic, makes
    seasons below 0 or above 365 days and negative R0 near edges."""
    from osgeo import gdal
    gdal.Translate(target, plain, format="COG",
                   creationOptions=["COMPRESS=DEFLATE", "PREDICTOR=YES", "BIGTIFF=IF_SAFER",
                                    f"OVERVIEW_RESAMPLING={resampling}"])
    os.remove(plain)


def write_classes(staged, final, area, grid, context, keep):
    """cell_classes.tif (a scratch file for the maps unless `keep`); returns the path it is
    staged at. Written here, in the parent, so without GDAL's threads."""
    from osgeo import gdal
    cog = context["cog"]
    target = staged.path_for(final) if keep else staged.scratch_path(final)
    plain = staged.scratch_path(final) if cog and keep else target
    dataset = open_geotiff(plain, grid, 1, gdal.GDT_Byte,
                           {"classes": classes_metadata(area.classes_decided)},
                           keep, cog and keep, threads=False)
    band = dataset.GetRasterBand(1)
    band.SetDescription("cell class")
    chunk = 1 << 20
    line_blocks = ((k + 1, area.classes[k:k + chunk, None]) for k in range(0, area.cells, chunk))
    for top, block in placed_blocks(grid, line_blocks, 1, fill=NO_CELL, dtype=np.uint8):
        band.WriteArray(block[0], 0, top)
    band = None
    dataset.FlushCache()
    dataset = None
    if plain != target:
        make_cog(plain, target, "MODE")
    return target
