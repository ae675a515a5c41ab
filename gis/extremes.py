"""The extremes of an output's values over every cell (the largest, the smallest, the
smallest above 0), which a map's colour scale and the figures it quotes come from while it
draws a sample of the cells: found in one pass over blocks of values, recorded by the
exporter in each GeoTIFF band's metadata, read back by the maps."""

import math

import numpy as np

# Band metadata items of the extremes: GDAL's own names for the largest and smallest (which
# QGIS and gdalinfo read), and the smallest above 0, which a log scale starts from.
RECORDED = dict(top="STATISTICS_MAXIMUM", bottom="STATISTICS_MINIMUM", low="SMALLEST_ABOVE_0")


def extremes_of(arrays, found=None):
    """The largest finite value ('top'), the smallest above 0 ('low') and the smallest
    finite ('bottom') over arrays, added to `found` (a previous result) when given; the
    infinities where there is none. fmax and fmin pass over NaN without copying the values;
    an array holding an infinity takes the slower way that leaves it out."""
    found = dict(top=-math.inf, low=math.inf, bottom=math.inf) if found is None else found
    for values in arrays:
        values = np.asarray(values, dtype=np.float64)
        if values.size == 0:
            continue
        top = float(np.fmax.reduce(values, axis=None))
        bottom = float(np.fmin.reduce(values, axis=None))
        if math.isinf(top) or math.isinf(bottom):
            values = values[np.isfinite(values)]
            if values.size == 0:
                continue
            top, bottom = float(values.max()), float(values.min())
        if math.isnan(top):
            continue  # every value NaN
        found["top"] = max(found["top"], top)
        found["bottom"] = min(found["bottom"], bottom)
        if top > 0:
            low = float(np.fmin.reduce(np.where(values > 0, values, np.inf), axis=None))
            found["low"] = min(found["low"], low)
    return found


def geotiff_extremes(path, bands):
    """extremes_of every cell of some bands (0-based) of a GeoTIFF, read a strip of rows at
    a time."""
    from osgeo import gdal
    # every block is read once: GDAL's cache (5 % of the memory by default) would only fill
    # with blocks never read again, so it is kept small for the pass
    cache = gdal.GetCacheMax()
    gdal.SetCacheMax(min(cache, 32 << 20))
    try:
        dataset = gdal.Open(path)
        found = extremes_of([])
        wanted = [index + 1 for index in bands]
        # the bands' strips read together: a file whose blocks hold every band (pixel
        # interleaved) is then decompressed once
        rows_at_once = max(1, (8 << 20) // (8 * dataset.RasterXSize * max(1, len(wanted))))
        for top in range(0, dataset.RasterYSize if wanted else 0, rows_at_once):
            height = min(rows_at_once, dataset.RasterYSize - top)
            extremes_of([dataset.ReadAsArray(0, top, dataset.RasterXSize, height,
                                             band_list=wanted)], found)
        dataset = None
        return found
    finally:
        gdal.SetCacheMax(cache)


def record_extremes(band, found):
    """Writes a band's extremes into its metadata; nothing for a band of no finite value."""
    if math.isinf(found["top"]):
        return
    for key, item in RECORDED.items():
        if not math.isinf(found[key]):
            band.SetMetadataItem(item, repr(found[key]))


def recorded_extremes(dataset, bands):
    """The extremes of some bands (0-based) of an open GeoTIFF from their metadata, or None
    when a band does not record them (a GeoTIFF not of the exporter)."""
    found = extremes_of([])
    for index in bands:
        metadata = dataset.GetRasterBand(index + 1).GetMetadata() or {}
        if RECORDED["top"] not in metadata:
            return None
        try:
            top, bottom = float(metadata[RECORDED["top"]]), float(metadata[RECORDED["bottom"]])
            low = float(metadata.get(RECORDED["low"], "inf"))
        except (KeyError, ValueError):
            return None
        found = dict(top=max(found["top"], top), bottom=min(found["bottom"], bottom),
                     low=min(found["low"], low))
    return found
