"""What the map tests share: small synthetic output GeoTIFFs with their cell classes, PNG
pixels and text chunks, and finding the map's frame in a drawn PNG."""

import os

import numpy as np

import gis_fixture as fx


def write_output(directory, base, bands, west, north, step, metadata=None, classes=None,
                 epsg=4326):
    """An output GeoTIFF as the exporter writes it (Float64, NaN nodata), and cell_classes.tif."""
    from osgeo import gdal
    os.makedirs(directory, exist_ok=True)
    transform = (west, step, 0.0, north, 0.0, -step)
    path = fx.write_raster(os.path.join(directory, base + ".tif"), list(bands), transform,
                           epsg=epsg, nodata=float("nan"), dtype="Float64")
    if metadata:
        dataset = gdal.Open(path, gdal.GA_Update)
        dataset.SetMetadata(metadata)
        dataset = None
    if classes is not None:
        fx.write_raster(os.path.join(directory, "cell_classes.tif"), [classes.astype(np.uint8)],
                        transform, epsg=epsg, dtype="Byte")
    return path


def read_png(path):
    """(rows, columns, 3) uint8 pixels and the text chunks of a PNG."""
    from PIL import Image  # python3-pil, which matplotlib depends on
    with Image.open(path) as image:
        assert image.format == "PNG", f"{path} is not a PNG"
        text = dict(image.text)
        pixels = np.asarray(image.convert("RGB"))
    return pixels, text


def frames(pixels, shortest=100, narrowest=60):
    """The boxes (left, top, right, bottom) of the panels' frames in the top row of panels:
    pairs of long dark vertical lines with the same ends, wider apart than a colour bar."""
    dark = pixels.max(axis=2) < 90
    lines = []  # (column, start, stop) of each column's longest dark run, one per drawn line
    for column, line in enumerate(dark.T):
        edges = np.flatnonzero(np.diff(np.concatenate(([0], line.astype(np.int8), [0]))))
        if not len(edges):
            continue
        lengths = edges[1::2] - edges[::2]
        k = int(lengths.argmax())
        if lengths[k] < shortest:
            continue
        start, stop = int(edges[2 * k]), int(edges[2 * k + 1])
        if lines and column <= lines[-1][0] + 2 and abs(start - lines[-1][1]) <= 2:
            continue  # the same antialiased line
        lines.append((column, start, stop))
    boxes = []
    index = 0
    while index + 1 < len(lines):
        (left, top, bottom), (right, top2, bottom2) = lines[index], lines[index + 1]
        if abs(top - top2) <= 3 and abs(bottom - bottom2) <= 3 and right - left >= narrowest:
            boxes.append((left, top, right, bottom - 1))
            index += 2
        else:
            index += 1
    return boxes


def cell_pixel(box, rows, columns, row, column):
    """The pixel at the centre of a cell of a rows x columns grid that fills a frame."""
    left, top, right, bottom = box
    x = left + (column + 0.5) * (right - left) / columns
    y = top + (row + 0.5) * (bottom - top) / rows
    return int(round(y)), int(round(x))


def rgb(hex_colour):
    return np.array([int(hex_colour[i:i + 2], 16) for i in (1, 3, 5)])
