"""PNG maps of a run's outputs: one map for a one-value file, a panel of the twelve months for
a monthly file, with the colour scale each quantity reads best on."""

import math

import matplotlib

matplotlib.use("Agg")
import matplotlib.colors as colors  # noqa: E402
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from matplotlib.patches import Patch  # noqa: E402
from matplotlib.ticker import FuncFormatter, MaxNLocator  # noqa: E402

from gis_common import DISEASE_NAMES, MONTHS, SPECIES_NAMES  # noqa: E402

NODATA_COLOUR = "#8f8f8f"  # mid grey: in none of the colour maps below
ZERO_COLOUR = "#ffffff"    # on a log scale zero has no place: drawn white
DPI = 100


class Scale:
    """Colour map, normalisation and colour-bar settings of one figure."""

    def __init__(self, kind, values, label):
        finite = values[np.isfinite(values)]
        top = float(finite.max()) if finite.size else 1.0
        self.extend = "neither"
        self.ticks = None
        self.zero_apart = False
        self.mark_one = False
        self.label = label
        if kind == "season":
            self.cmap, self.norm = "YlOrRd", colors.Normalize(0, 365)
            self.ticks = [0, 60, 120, 180, 240, 300, 365]
        elif kind == "r0":
            high = max(2.0, robust_top(finite))
            self.extend = "max" if top > high else "neither"
            self.cmap, self.norm = "RdYlBu_r", colors.TwoSlopeNorm(vmin=0, vcenter=1, vmax=high)
            above = [t for t in MaxNLocator(4).tick_values(1, high) if 1 < t <= high]
            self.ticks = [0, 0.5, 1] + above
            self.mark_one = True
        elif kind == "log":
            positive = finite[finite > 0]
            high = float(positive.max()) if positive.size else 10.0
            low = float(positive.min()) if positive.size else 1.0
            if low < high * 1e-6:
                low, self.extend = high * 1e-6, "min"
            if low >= high:
                low = high / 10
            self.cmap, self.norm = "viridis", colors.LogNorm(low, high)
            self.zero_apart = True
        else:  # a spread: from 0 to its robust top
            high = robust_top(finite) or 1.0
            self.extend = "max" if top > high else "neither"
            self.cmap, self.norm = "YlGnBu", colors.Normalize(0, high)

    def colour_map(self):
        cmap = plt.get_cmap(self.cmap).copy()
        cmap.set_bad((0, 0, 0, 0))  # nodata and zero have layers of their own below
        return cmap


def robust_top(finite):
    """The top of a linear scale: the largest value, unless a few outliers would squeeze the
    rest into one colour; then the 99th percentile (the colour bar shows the cut)."""
    if finite.size == 0:
        return 0.0
    top = float(finite.max())
    p99 = float(np.percentile(finite, 99))
    return p99 if p99 > 0 and top > 1.5 * p99 else top


def degrees(east_or_north):
    def label(value, _):
        if abs(value) < 1e-9:
            return "0°"
        return f"{abs(value):g}°{east_or_north[0] if value > 0 else east_or_north[1]}"
    return FuncFormatter(label)


def draw_panel(axis, data, grid, scale):
    """One map of a (rows, columns) array: nodata grey, zero white on a log scale."""
    west = grid.west_centre - grid.dx / 2
    north = grid.north_centre + grid.dy / 2
    lon_edges = west + np.arange(grid.columns + 1) * grid.dx
    lat_edges = north - np.arange(grid.rows + 1) * grid.dy
    nodata = np.isnan(data)
    axis.pcolormesh(lon_edges, lat_edges, np.where(nodata, 1.0, np.nan),
                    cmap=colors.ListedColormap([NODATA_COLOUR]), shading="flat")
    if scale.zero_apart:
        zero = np.where(data == 0, 1.0, np.nan)
        axis.pcolormesh(lon_edges, lat_edges, zero, cmap=colors.ListedColormap([ZERO_COLOUR]),
                        shading="flat")
        data = np.where(data > 0, data, np.nan)
    mesh = axis.pcolormesh(lon_edges, lat_edges, data, cmap=scale.colour_map(), norm=scale.norm,
                           shading="flat")
    mid_lat = grid.north_centre - (grid.rows - 1) * grid.dy / 2
    axis.set_aspect(1 / max(math.cos(math.radians(mid_lat)), 0.1))
    axis.set_xlim(lon_edges[0], lon_edges[-1])
    axis.set_ylim(lat_edges[-1], lat_edges[0])
    axis.xaxis.set_major_formatter(degrees("EW"))
    axis.yaxis.set_major_formatter(degrees("NS"))
    axis.xaxis.set_major_locator(MaxNLocator(5))
    axis.yaxis.set_major_locator(MaxNLocator(5))
    axis.tick_params(labelsize=8)
    return mesh


def title_of(output, context):
    species = SPECIES_NAMES[context["species"]]
    if output.disease:
        where = f"{species}, {DISEASE_NAMES[output.disease]}, area {context['area']}"
    else:
        where = f"{species}, area {context['area']} (the same for every disease)"
    return f"{output.quantity['title']}\n{where}"


def legend_handles(scale):
    handles = [Patch(facecolor=NODATA_COLOUR, edgecolor="black", linewidth=0.5, label="no data")]
    if scale.zero_apart:
        handles.append(Patch(facecolor=ZERO_COLOUR, edgecolor="black", linewidth=0.5, label="0 (none)"))
    return handles


def draw(path, output, grid, context):
    """Writes the PNG map of one output file."""
    data = grid.place(output.values)
    scale = Scale(output.quantity["scale"], data, output.quantity["bar"])
    mid_lat = grid.north_centre - (grid.rows - 1) * grid.dy / 2
    shape = (grid.rows * grid.dy / max(math.cos(math.radians(mid_lat)), 0.1)) / (grid.columns * grid.dx)
    shape = min(max(shape, 0.3), 3.0)
    if output.quantity["monthly"]:
        panel = 3.0
        figure, axes = plt.subplots(3, 4, figsize=(4 * panel + 1.8, 3 * panel * shape + 1.2),
                                    sharex=True, sharey=True, squeeze=False, layout="constrained")
        for month, axis in enumerate(axes.flat):
            mesh = draw_panel(axis, data[month], grid, scale)
            axis.set_title(MONTHS[month], fontsize=10)
        target = axes
    else:
        width = 6.5
        figure, axis = plt.subplots(figsize=(width + 2.0, width * shape + 1.3), layout="constrained")
        mesh = draw_panel(axis, data[0], grid, scale)
        target = axis
    figure.suptitle(title_of(output, context), fontsize=12)
    bar = figure.colorbar(mesh, ax=target, extend=scale.extend, ticks=scale.ticks, shrink=0.8,
                          aspect=25)
    bar.set_label(scale.label)
    if scale.mark_one:
        bar.ax.axhline(1, color="black", linewidth=2)
    bar.ax.legend(handles=legend_handles(scale), loc="upper right", bbox_to_anchor=(1.0, -0.03),
                  fontsize=9, frameon=False, handlelength=1.2)
    figure.savefig(path, dpi=DPI, format="png")
    plt.close(figure)
