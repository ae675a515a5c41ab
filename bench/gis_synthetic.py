#!/usr/bin/python3
"""Writes a synthetic continental set of rasters for bench/gis.sh: twelve monthly means
(one 12-band GeoTIFF), covariates 0, 1, 3 and 4 (one finer, one coarser than the grid),
and a population grid FINER x FINER times finer (default 4), with sea as nodata. Written in
blocks of rows, so that memory stays small at any size.

usage: gis_synthetic.py DIR CELLS [FINER]"""

import math
import os
import sys

import numpy as np
from osgeo import gdal, osr

gdal.UseExceptions()
NODATA = -9999.0
WEST, EAST, SOUTH, NORTH = -10.0, 40.0, 35.0, 70.0


def create(path, columns, rows, bands, data_type, step, nodata):
    dataset = gdal.GetDriverByName("GTiff").Create(
        path, columns, rows, bands, data_type,
        ["COMPRESS=DEFLATE", "TILED=YES", "BIGTIFF=IF_SAFER", "INTERLEAVE=BAND"])
    dataset.SetGeoTransform((WEST, step[0], 0.0, NORTH, 0.0, -step[1]))
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    dataset.SetSpatialRef(crs)
    for band in range(bands):
        dataset.GetRasterBand(band + 1).SetNoDataValue(nodata)
    return dataset


def fields(columns, rows, top, height):
    """Longitude, latitude and a land mask (about 35 % sea) of rows top .. top + height - 1."""
    lon = WEST + (np.arange(columns) + 0.5) * (EAST - WEST) / columns
    lat = NORTH - (np.arange(top, top + height) + 0.5) * (NORTH - SOUTH) / rows
    lon, lat = np.meshgrid(lon, lat)
    wave = np.sin(lon * 0.21) * np.cos(lat * 0.33) + 0.5 * np.sin((lon + lat) * 0.9)
    return lon, lat, wave > -0.45


def main():
    directory, cells = sys.argv[1], int(sys.argv[2])
    finer = int(sys.argv[3]) if len(sys.argv) > 3 else 4
    os.makedirs(directory, exist_ok=True)
    columns = max(2, int(round(math.sqrt(cells * 1.5))))
    rows = max(2, cells // columns)
    step = ((EAST - WEST) / columns, (NORTH - SOUTH) / rows)
    block = max(1, (1 << 20) // columns)

    tavg = create(f"{directory}/tavg.tif", columns, rows, 12, gdal.GDT_Float32, step, NODATA)
    covs = {k: create(f"{directory}/cov{k}.tif", columns, rows, 1, gdal.GDT_Float32, step, NODATA)
            for k in (1, 3)}
    for top in range(0, rows, block):
        height = min(block, rows - top)
        lon, lat, land = fields(columns, rows, top, height)
        annual = 27.0 - 0.55 * (lat - SOUTH) + 0.05 * lon
        for month in range(12):
            values = annual + (6.0 + 0.15 * (lat - SOUTH)) * np.sin(math.pi * (month - 3.5) / 6)
            tavg.GetRasterBand(month + 1).WriteArray(
                np.where(land, values, NODATA).astype(np.float32), 0, top)
        covs[1].GetRasterBand(1).WriteArray(
            np.where(land, 16 + 19 * (NORTH - lat) / (NORTH - SOUTH), NODATA).astype(np.float32), 0, top)
        covs[3].GetRasterBand(1).WriteArray(
            np.where(land, 105 + 210 * (NORTH - lat) / (NORTH - SOUTH) + 10 * np.sin(lon), NODATA)
            .astype(np.float32), 0, top)
    tavg = covs = None

    # covariate 0 twice as fine (averaged onto the grid), covariate 4 twice as coarse (bilinear)
    for k, factor, low, high in ((0, 2, -9.0, 13.0), (4, 0.5, 22.0, 298.0)):
        c, r = max(2, int(columns * factor)), max(2, int(rows * factor))
        dataset = create(f"{directory}/cov{k}.tif", c, r, 1, gdal.GDT_Float32,
                         ((EAST - WEST) / c, (NORTH - SOUTH) / r), NODATA)
        rows_at_once = max(1, (1 << 20) // c)
        for top in range(0, r, rows_at_once):
            height = min(rows_at_once, r - top)
            lon, lat, land = fields(c, r, top, height)
            values = low + (high - low) * (0.5 + 0.5 * np.sin(lon * 0.1 + lat * 0.05))
            dataset.GetRasterBand(1).WriteArray(np.where(land, values, NODATA).astype(np.float32), 0, top)
        dataset = None

    fine_c, fine_r = columns * finer, rows * finer
    people = create(f"{directory}/population.tif", fine_c, fine_r, 1, gdal.GDT_Int32,
                    (step[0] / finer, step[1] / finer), -1)
    rows_at_once = max(1, (1 << 21) // fine_c)
    for top in range(0, fine_r, rows_at_once):
        height = min(rows_at_once, fine_r - top)
        lon, lat, land = fields(fine_c, fine_r, top, height)
        values = (np.abs(np.sin(lon * 3.1) * np.cos(lat * 2.7)) * 60).astype(np.int32)
        # coasts where the population raster reaches into the sea of the climate grid
        people.GetRasterBand(1).WriteArray(np.where(land | (np.sin(lon * 5) > 0.9), values, -1), 0, top)
    people = None
    print(f"{columns} {rows}")


main()
