"""The exporter's CF NetCDF file: its axes, bounds and grid mapping defined in the parent,
each output's variable compressed by a child process into a part file of its own, and the
parts' chunks copied in."""

import os

import numpy as np

from catalogue import DISEASE_NAMES, SPECIES_NAMES
from gis_common import import_or_exit

MONTH_STARTS = (0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334)


class NetcdfFile:
    """The CF NetCDF file of every output: axes, bounds and grid mapping, then one variable
    per output written in blocks of rows."""

    def __init__(self, path, outputs, grid, context):
        netCDF4 = import_or_exit("netCDF4")
        self.grid = grid
        nc = self.nc = netCDF4.Dataset(path, "w", format="NETCDF4")
        nc.Conventions = "CF-1.8"
        nc.title = (f"Transmission risk outputs: {SPECIES_NAMES[context['species']]}, "
                    f"area {context['area']}")
        nc.source = "brinmoor and calverin outputs: " + ", ".join(
            os.path.basename(o.path) for o in outputs)
        nc.history = context["history"]
        # what every output's run shares (its continent, version...); each variable has
        # its own run's
        shared = dict(outputs[0].run)
        for output in outputs[1:]:
            shared = {k: v for k, v in shared.items() if output.run.get(k) == v}
        for key, value in shared.items():
            setattr(nc, key, value)
        self.dims = add_dimensions(nc, grid, any(o.quantity["monthly"] for o in outputs))
        if any(o.quantity["monthly"] for o in outputs):
            # The monthly values are those of each month's first day in the programs' year
            # of 365 days: a time axis, which GDAL and CF readers recognise as such.
            month = nc.createVariable("month", "f8", ("month",))
            month.standard_name, month.axis = "time", "T"
            month.long_name = "first day of the month"
            month.units = "days since 2001-01-01 00:00:00"
            month.calendar = "noleap"
            month[:] = MONTH_STARTS
        t = grid.geotransform
        if grid.geographic:
            names = (("lat", "latitude", "degrees_north", "Y"), ("lon", "longitude", "degrees_east", "X"))
        else:
            names = (("y", "projection_y_coordinate", "m", "Y"), ("x", "projection_x_coordinate", "m", "X"))
        for (name, standard, units, axis), centres, step in zip(
                names, (grid.y_centres(), grid.x_centres()), (t[5], t[1])):
            variable = nc.createVariable(name, "f8", (name,))
            variable.standard_name, variable.long_name = standard, standard.replace("_", " ")
            variable.units, variable.axis = units, axis
            variable.bounds = f"{name}_bnds"
            variable[:] = centres
            bounds = nc.createVariable(f"{name}_bnds", "f8", (name, "bnds"))
            bounds[:] = np.column_stack([centres - step / 2, centres + step / 2])
        crs = nc.createVariable("crs", "i4")
        if grid.geographic:
            crs.grid_mapping_name = "latitude_longitude"
            crs.longitude_of_prime_meridian = 0.0
            crs.semi_major_axis = 6378137.0
            crs.inverse_flattening = 298.257223563
        else:
            add_projection(crs, grid.crs_wkt)
        crs.crs_wkt = grid.crs_wkt
        crs.spatial_ref = grid.crs_wkt
        crs.GeoTransform = " ".join(repr(v) for v in t)
        crs.assignValue(0)

    def variable(self, output):
        return define_variable(self.nc, output, self.grid, self.dims)

    def close(self):
        self.nc.close()


def add_dimensions(nc, grid, monthly):
    """The dimensions of the grid (and of the months) in a NetCDF file; returns the
    names of the grid's (y, x)."""
    y, x = ("lat", "lon") if grid.geographic else ("y", "x")
    nc.createDimension(y, grid.rows)
    nc.createDimension(x, grid.columns)
    nc.createDimension("bnds", 2)
    if monthly:
        nc.createDimension("month", 12)
    return y, x


def define_variable(nc, output, grid, dims):
    """An output's variable, chunked a block of rows (a month) a chunk. The exporter's
    file and the part a child process writes for it are made by this one function, so
    that their chunks are alike and can be copied as they are."""
    monthly = output.quantity["monthly"]
    rows = min(grid.block_rows, grid.rows)
    chunks = ((1,) if monthly else ()) + (rows, grid.columns)
    variable = nc.createVariable(output.name, "f8", (("month",) if monthly else ()) + dims,
                                 zlib=True, complevel=4, fill_value=np.nan, chunksizes=chunks)
    variable.long_name = output.quantity["long_name"] + (
        f", {DISEASE_NAMES[output.disease]}" if output.disease else "")
    variable.units = output.quantity["cf_units"]
    if output.quantity["cf_units"] != output.quantity["units"]:
        variable.comment = f"in {output.quantity['units']}"
    variable.grid_mapping = "crs"
    for key, value in output.run.items():
        setattr(variable, key, value)
    return variable


def netcdf_part(path, output, grid):
    """A NetCDF file of one output's variable alone, written by a child process; its chunks
    are copied into the exporter's file (copy_chunks)."""
    netCDF4 = import_or_exit("netCDF4")
    nc = netCDF4.Dataset(path, "w", format="NETCDF4")
    return nc, define_variable(nc, output, grid,
                               add_dimensions(nc, grid, output.quantity["monthly"]))


def write_netcdf(path, outputs, plans, grid, context):
    """The CF NetCDF file of every output: its axes and variables defined here, their
    compressed chunks copied from the parts the children wrote."""
    netcdf = NetcdfFile(path, outputs, grid, context)
    try:
        for output in outputs:
            netcdf.variable(output)
    finally:
        netcdf.close()
    copy_chunks(path, [(output.name, plan["nc"]) for output, plan in zip(outputs, plans)])


def copy_chunks(path, parts):
    """Copies the compressed chunks of each (variable, part file) into the NetCDF file at
    `path`, whose variables were defined alike: the compression was done in parallel by
    the children, the copy is plain I/O."""
    h5py = import_or_exit("h5py")
    with h5py.File(path, "r+") as target:
        for name, part in parts:
            with h5py.File(part, "r") as source:
                into, out_of = target[name].id, source[name].id
                for index in range(out_of.get_num_chunks()):
                    offset = out_of.get_chunk_info(index).chunk_offset
                    mask, data = out_of.read_direct_chunk(offset)
                    into.write_direct_chunk(offset, data, filter_mask=mask)


def add_projection(crs_variable, wkt):
    """CF grid-mapping attributes of a projected CRS, as GDAL's netCDF driver writes them
    (readers that ignore crs_wkt still find the projection)."""
    import tempfile
    from osgeo import gdal
    memory = gdal.GetDriverByName("MEM").Create("", 1, 1, 1, gdal.GDT_Byte)
    memory.SetProjection(wkt)
    memory.SetGeoTransform((0, 1, 0, 0, 0, -1))
    with tempfile.TemporaryDirectory() as scratch:
        path = os.path.join(scratch, "crs.nc")
        gdal.GetDriverByName("netCDF").CreateCopy(path, memory)
        metadata = gdal.Open(path).GetMetadata()
    mapping = [key.split("#")[0] for key in metadata if key.endswith("#grid_mapping_name")]
    for key, value in metadata.items():
        name, _, attribute = key.partition("#")
        if mapping and name == mapping[0] and attribute not in ("spatial_ref", "crs_wkt", "GeoTransform"):
            setattr(crs_variable, attribute, number_or_text(value))


def number_or_text(value):
    text = value.strip("{}")
    try:
        numbers = [float(part) for part in text.split(",")]
    except ValueError:
        return value
    return numbers[0] if len(numbers) == 1 else numbers
