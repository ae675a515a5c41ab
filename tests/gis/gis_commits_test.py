#!/usr/bin/python3
"""The GIS tools at the edges of a commit: a termination signal while the files are being
renamed (all old or all new, never a mixture, the web map's directory always there), what a
killed run left staged (removed by the next run, what live runs stage left alone), and
hostile input (a '$' in a title, a geotransform of NaN) refused or drawn in one line.

usage: gis_commits_test.py TOOLS_DIR RULE   (RULE: signals, stale or hostile)"""

import hashlib
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

tools = os.path.abspath(sys.argv[1])
rule = sys.argv[2] if len(sys.argv) > 2 else ""
checks = fx.Failures()
LEAFLET = "/usr/share/javascript/leaflet/leaflet.js"

# A 3 x 2 area of half-degree cells: (lon, lat) of each line, north-west first.
CELLS = [(lon, lat) for lat in (45.5, 45.0) for lon in (7.0, 7.5, 8.0)]
TINY_GRID = dict(crs_wkt=None, geotransform=[6.75, 0.5, 0.0, 45.75, 0.0, -0.5], columns=3,
                 rows=2, order="every cell, row by row from the north-west corner")


def write_tiny(root, season, density, no_people=()):
    """The tiny area's files (the lines in `no_people` lacking the population) and a run's
    two outputs (a one-value and a monthly one)."""
    area, exp = f"{root}/input_files/tiny", f"{root}/exp/albopictus/tiny"
    os.makedirs(area, exist_ok=True)
    os.makedirs(exp, exist_ok=True)
    with open(f"{area}/lm_clim_covariates_tiny.csv", "w") as cov, \
            open(f"{area}/wc_temp_tiny.csv", "w") as temp:
        for line, (lon, lat) in enumerate(CELLS):
            people = "nan" if line in no_people else "100"
            cov.write(f"{lon}\t{lat}\t1\t1\t1\t1\t1\t1\t{people}\n")
            temp.write("\t".join(f"{10 + m}.5" for m in range(12)) + "\n")
    with open(f"{exp}/brinmoor_deng.txt", "w") as out:
        out.writelines(f"{value:.1f}\n" for value in season)
    with open(f"{exp}/density.txt", "w") as out:
        out.writelines("\t".join(f"{value + m:.2f}" for m in range(12)) + "\n" for value in density)


def export_command(root, out, formats="tif,csv,png"):
    return ["/usr/bin/python3", os.path.join(tools, "export_outputs.py"), "--root", root,
            "--area", "tiny", "--species", "albopictus", "--formats", formats, "--out", out]


def digests(directory):
    """name -> sha256 of every file directly in a directory (the NetCDF aside: it holds the
    time of its writing)."""
    found = {}
    for name in sorted(os.listdir(directory)):
        path = os.path.join(directory, name)
        if os.path.isfile(path) and not name.endswith(".nc"):
            with open(path, "rb") as source:
                found[name] = hashlib.sha256(source.read()).hexdigest()
    return found


def staged_names(directory):
    """The hidden entries of a directory: what the tools stage there."""
    return sorted(name for name in os.listdir(directory) if name.startswith("."))


def environment(**extra):
    return dict(os.environ, GIS_WORKERS="2", **extra)


def errors(err):
    """stderr less its notes (no borders where npm's world-atlas is missing, say)."""
    return [line for line in err.splitlines() if not line.startswith("note: ")]


def paused(command, env, flag, deadline=180):
    """Starts a tool that stops at a pause point (it creates `flag` there and waits until it
    is removed); returns the process once it is there, or None, ended, when it never got
    there."""
    child = subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    start = time.monotonic()
    while not os.path.exists(flag):
        if child.poll() is not None or time.monotonic() - start > deadline:
            child.kill()
            child.communicate()
            return None
        time.sleep(0.02)
    return child


# --- signals during a commit ---------------------------------------------------------------

# (pause point, signal, what the targets must be after it): at "staged" no rename has begun
# and the signal ends the tool at once; at "commit" the first rename is done, signals are
# held, and every target is then the new file.
COMMIT_SIGNALS = (("staged", signal.SIGTERM, "old"), ("commit", signal.SIGTERM, "new"),
                  ("commit", signal.SIGHUP, "new"), ("commit", signal.SIGINT, "new"))


def rule_signals(work):
    fx.require("numpy", "osgeo", "matplotlib", "pandas")
    old_root, new_root = f"{work}/old", f"{work}/new"
    write_tiny(old_root, [0.0, 12.5, 30.0, 44.0, 0.0, 61.5], [1, 2, 3, 4, 5, 6])
    write_tiny(new_root, [5.0, 2.5, 3.0, 4.0, 90.0, 6.5], [9, 8, 7, 6, 5, 4], no_people=(4,))
    env = environment()
    for root, out in ((old_root, f"{work}/reference_old"), (new_root, f"{work}/reference_new")):
        status, _, err = fx.run(export_command(root, out), env=env)
        if not checks.check(status == 0, f"reference export: status {status}: {err}"):
            return
    expected = dict(old=digests(f"{work}/reference_old"), new=digests(f"{work}/reference_new"))
    checks.check(all(expected["old"][n] != expected["new"][n] for n in expected["old"]),
                 "the old and new exports have files alike: the test cannot tell them apart")
    for point, number, want in COMMIT_SIGNALS:
        out = f"{work}/gis_{point}_{number}"
        shutil.copytree(f"{work}/reference_old", out)
        flag = f"{work}/flag"
        child = paused(export_command(new_root, out),
                       environment(GIS_TEST_PAUSE=f"{point}:{flag}"), flag)
        case = f"export, signal {number} at {point}"
        if not checks.check(child is not None, f"{case}: the export never reached the pause"):
            continue
        child.send_signal(number)
        os.remove(flag)
        _, err = child.communicate(timeout=120)
        checks.check(child.returncode == 128 + number and not errors(err),
                     f"{case}: status {child.returncode}, stderr {err!r}")
        found = digests(out)
        mixed = sorted(n for n in found if found[n] != expected[want].get(n))
        checks.check(not mixed and set(found) == set(expected[want]),
                     f"{case}: not every file {want}: {mixed or sorted(found)}")
        checks.check(not staged_names(out), f"{case}: left {staged_names(out)}")
    webmap_signals(work)


# (swapped by two renames, pause point, signal, label of the run, the map after it): a
# signal held until the swap is done, the old map whole after SIGKILL before it; between
# the two renames a SIGKILL leaves no map until the next run, even a refused one, puts the
# old one back.
WEBMAP_CASES = ((False, "commit", signal.SIGTERM, "map 1", "map 1"),
                (False, "commit", signal.SIGKILL, "map 2", "map 1"),
                (True, "commit", signal.SIGTERM, "map 3", "map 3"),
                (True, "aside", signal.SIGKILL, "map 4", None))


def webmap_signals(work):
    if not os.path.isfile(LEAFLET):
        print(f"NOTE: Leaflet is missing ({LEAFLET}; Debian's libjs-leaflet): the web map's "
              "commit is not tested")
        return
    webmap = f"{work}/maps/webmap"
    command = ["/usr/bin/python3", os.path.join(tools, "webmap.py"), f"{work}/reference_new",
               "--out", webmap]
    status, _, err = fx.run(command + ["--label", "map 0"], env=environment())
    if not checks.check(status == 0, f"web map: status {status}: {err}"):
        return
    for renames, point, number, label, want in WEBMAP_CASES:
        flag = f"{work}/flag"
        extra = dict(GIS_TEST_PAUSE=f"{point}:{flag}")
        if renames:
            extra["GIS_TEST_NO_EXCHANGE"] = "1"
        child = paused(command + ["--label", label], environment(**extra), flag)
        case = f"web map{' by two renames' if renames else ''}, signal {number} at '{point}'"
        if not checks.check(child is not None, f"{case}: webmap.py never reached the pause"):
            continue
        child.send_signal(number)
        if number != signal.SIGKILL:
            os.remove(flag)
        child.communicate(timeout=120)
        checks.check(child.returncode in (128 + number, -number),
                     f"{case}: status {child.returncode}")
        if os.path.exists(flag):
            os.remove(flag)
        if want is None:
            checks.check(not os.path.exists(webmap), f"{case}: the map is there already")
            os.makedirs(f"{work}/empty_gis", exist_ok=True)
            status, _, err = fx.run(command[:2] + [f"{work}/empty_gis", "--out", webmap],
                                    env=environment())
            checks.check(status == 1, f"{case}, then a refused run: status {status}: {err}")
            want = WEBMAP_CASES[WEBMAP_CASES.index((renames, point, number, label, want)) - 1][4]
        checks.check(map_title(webmap) == f"Aedes albopictus, {want}",
                     f"{case}: the map is {map_title(webmap)!r}, not '{want}'")
        if number != signal.SIGKILL:
            checks.check(not staged_names(f"{work}/maps"),
                         f"{case}: left {staged_names(work + '/maps')}")
    status, _, err = fx.run(command + ["--label", "map 5"], env=environment())
    checks.check(status == 0 and map_title(webmap).endswith("map 5")
                 and not staged_names(f"{work}/maps"),
                 f"web map after the killed runs: status {status}, {err}, the map "
                 f"{map_title(webmap)!r}, left {staged_names(work + '/maps')}")


def map_title(webmap):
    """The title in a whole web map's manifest, or None."""
    manifest = f"{webmap}/data/manifest.js"
    if not (os.path.isfile(manifest) and os.path.isfile(f"{webmap}/index.html")):
        return None
    with open(manifest) as text:
        body = text.read()
    return json.loads(body[body.index("(") + 1:body.rindex(")")])["title"]


# --- what a killed run left staged ---------------------------------------------------------

def dead_pid():
    """The pid of a process that has ended."""
    child = subprocess.Popen(["true"])
    child.wait()
    return child.pid


def bystanders(directory):
    """Staged-looking files of a live process of this host and of a dead one of another
    host: neither may be removed (the other host's may be a live run there)."""
    host = socket.gethostname().split(".")[0]
    names = [f".brinmoor_deng.tif.staged.{host}.{os.getpid()}.live.tif",
             f".brinmoor_deng.tif.staged.elsewhere-{host}.{dead_pid()}.other.tif"]
    for name in names:
        with open(os.path.join(directory, name), "w") as out:
            out.write("someone else's\n")
    return names


def rule_stale(work):
    fx.require("numpy", "osgeo", "matplotlib", "pandas")
    root = f"{work}/run"
    write_tiny(root, [0.0, 12.5, 30.0, 44.0, 0.0, 61.5], [1, 2, 3, 4, 5, 6])
    out = f"{work}/gis"
    # (tool, command, the directory it stages in, the pause it is killed at)
    cases = [("export_outputs.py", export_command(root, out, "tif,nc,csv,png"), out, "staged")]
    rasters = fx.make_rasters(f"{work}/rasters")
    cases.append(("rasters_to_area.py",
                  ["/usr/bin/python3", os.path.join(tools, "rasters_to_area.py")]
                  + fx.area_arguments(rasters, "synth", f"{work}/area"),
                  f"{work}/area/input_files/synth", "staged"))
    if os.path.isfile(LEAFLET):
        cases.append(("webmap.py", ["/usr/bin/python3", os.path.join(tools, "webmap.py"), out,
                                    "--out", f"{work}/web/webmap"], f"{work}/web", "commit"))
    else:
        print(f"NOTE: Leaflet is missing ({LEAFLET}): the web map's litter is not tested")
    for name, command, directory, point in cases:
        flag = f"{work}/flag"
        child = paused(command, environment(GIS_TEST_PAUSE=f"{point}:{flag}"), flag)
        if not checks.check(child is not None, f"{name}: never reached the pause '{point}'"):
            continue
        child.kill()
        child.communicate()
        os.remove(flag)
        left = staged_names(directory)
        checks.check(left, f"{name}: SIGKILL at '{point}' left nothing staged to test with")
        kept = bystanders(directory)
        status, _, err = fx.run(command, env=environment())
        checks.check(status == 0, f"{name} after a killed run: status {status}: {err}")
        checks.check(staged_names(directory) == sorted(kept),
                     f"{name}: after the next run {staged_names(directory)} are staged, "
                     f"expected only {sorted(kept)}")
        if name == "export_outputs.py":  # the maps of a directory skip what is staged there
            status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "maps.py"),
                                     directory, "--no-borders", "--out", f"{work}/png"])
            checks.check(status == 0, f"maps.py beside staged files: status {status}: {err}")
        for bystander in kept:
            os.remove(os.path.join(directory, bystander))


# --- hostile input -------------------------------------------------------------------------

# Titles and labels that matplotlib's mathtext would parse (and some it cannot parse).
HOSTILE_WORDS = ("$\\frac{1}{$", "cost $5 and $6", "$x^$", "$\\undefinedcommand$", "$$", "a_b^c $")


def rule_hostile(work):
    fx.require("numpy", "osgeo", "matplotlib", "pandas")
    import numpy as np
    import maps_fixture as mf
    gis = f"{work}/gis"
    mf.write_output(gis, "brinmoor_deng", [np.array([[0.0, 12.5, 30.0], [np.nan, 44.0, 61.5]])],
                    7.0, 46.0, 0.5, metadata=dict(species="albopictus", area="tiny"),
                    classes=np.array([[4, 4, 4], [1, 4, 4]]))
    env = environment()
    for words in HOSTILE_WORDS:
        for option in ("--title", "--label"):
            out = f"{work}/png"
            status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "maps.py"), gis,
                                     "--out", out, "--no-borders", option, words], env=env)
            png = f"{out}/brinmoor_deng.png"
            checks.check(status == 0 and not errors(err) and os.path.isfile(png),
                         f"maps.py {option} {words!r}: status {status}, {err!r}")
            if os.path.isfile(png):
                checks.check(words in mf.read_png(png)[1].get("Title", ""),
                             f"maps.py {option} {words!r}: the title is not the words given")
            shutil.rmtree(out, ignore_errors=True)
    check_dollars_drawn(gis, env)
    nan, inf = float("nan"), float("inf")
    broken = [("NaN origin", (nan, 0.5, 0.0, 44.0, 0.0, -0.5)),
              ("NaN cell width", (10.0, nan, 0.0, 44.0, 0.0, -0.5)),
              ("infinite north", (10.0, 0.5, 0.0, inf, 0.0, -0.5))]
    rasters = fx.make_rasters(f"{work}/rasters")
    for what, transform in broken:
        bad = fx.write_raster(f"{work}/bad.tif", [np.ones((fx.ROWS, fx.COLUMNS), np.float32)],
                              transform)
        arguments = fx.area_arguments(rasters, "synth", f"{work}/area")
        for role in ("--tavg", "--cov1", "--population"):
            given = list(arguments)
            at = given.index(role)
            if role == "--tavg":
                given[at + 1:at + 13] = [bad] * 12
            else:
                given[at + 1] = bad
            refused(f"rasters_to_area.py, {what} in {role}",
                    [os.path.join(tools, "rasters_to_area.py")] + given, "geotransform", work, env)
        bad_gis = f"{work}/bad_gis"
        os.makedirs(bad_gis, exist_ok=True)
        shutil.copy(f"{gis}/brinmoor_deng.tif", f"{bad_gis}/brinmoor_deng.tif")
        from osgeo import gdal
        dataset = gdal.Open(f"{bad_gis}/brinmoor_deng.tif", gdal.GA_Update)
        dataset.SetGeoTransform(transform)
        dataset = None
        refused(f"maps.py, {what}", [os.path.join(tools, "maps.py"), bad_gis], "geotransform",
                work, env)
        if os.path.isfile(LEAFLET):
            refused(f"webmap.py, {what}", [os.path.join(tools, "webmap.py"), bad_gis],
                    "geotransform", work, env)
        shutil.rmtree(bad_gis)
    grid_file_cases(work, env)


def title_ink(gis, title, env):
    """The dark pixels above the map's frame (the title) of a map with this title."""
    import maps_fixture as mf
    out = f"{gis}/../ink"
    status, _, err = fx.run(["/usr/bin/python3", os.path.join(tools, "maps.py"), gis, "--out", out,
                             "--no-borders", "--title", title], env=env)
    if not checks.check(status == 0, f"maps.py --title {title!r}: status {status}: {err}"):
        return 0
    pixels, _ = mf.read_png(f"{out}/brinmoor_deng.png")
    shutil.rmtree(out)
    boxes = mf.frames(pixels)
    if not checks.check(boxes, f"maps.py --title {title!r}: no map frame found"):
        return 0
    top = min(box[1] for box in boxes)
    return int((pixels[:top - 2].max(axis=2) < 128).sum())


def check_dollars_drawn(gis, env):
    """Dollar signs are drawn: a title with two of them has more ink than without (mathtext
    would draw "$x$" as an italic x, and drop the dollars of "cost $5 and $6")."""
    for plain, dollars in (("x", "$x$"), ("cost 5 and 6", "cost $5 and $6")):
        without, drawn = title_ink(gis, plain, env), title_ink(gis, dollars, env)
        checks.check(drawn >= without + 40, f"maps.py --title {dollars!r}: {drawn} dark pixels, "
                     f"{without} for {plain!r}: the dollars are not drawn")


def grid_file_cases(work, env):
    """grid_<area>.json whose geotransform places no cell: one line, nothing written."""
    root = f"{work}/grid_run"
    write_tiny(root, [0.0, 12.5, 30.0, 44.0, 0.0, 61.5], [1, 2, 3, 4, 5, 6])
    from osgeo import osr
    crs = osr.SpatialReference()
    crs.ImportFromEPSG(4326)
    good = dict(TINY_GRID, crs_wkt=crs.ExportToWkt())
    path = f"{root}/input_files/tiny/grid_tiny.json"
    for what, transform in (("NaN", ["NaN", 0.5, 0.0, 45.75, 0.0, -0.5]),
                            ("Infinity", [6.75, 0.5, 0.0, "Infinity", 0.0, -0.5]),
                            ("-Infinity", [6.75, "-Infinity", 0.0, 45.75, 0.0, -0.5]),
                            ("five numbers", [6.75, 0.5, 0.0, 45.75, 0.0])):
        text = json.dumps(dict(good, geotransform=transform)).replace('"NaN"', "NaN")
        text = text.replace('"-Infinity"', "-Infinity").replace('"Infinity"', "Infinity")
        with open(path, "w") as out:
            out.write(text)
        for formats in ("tif", "nc", "png"):
            refused(f"export with a grid file of {what}, --formats {formats}",
                    export_command(root, f"{root}/gis", formats)[1:], "grid_tiny.json", work, env)
    with open(path, "w") as out:
        json.dump(good, out)
    status, _, err = fx.run(export_command(root, f"{root}/gis", "tif"), env=env)
    checks.check(status == 0, f"export with a sound grid file: status {status}: {err}")


def tree(root):
    return sorted(os.path.join(d, n) for d, dirs, files in os.walk(root) for n in dirs + files)


def refused(name, command, fragment, root, env):
    """One line on stderr naming `fragment`, status 1, nothing on stdout, nothing written."""
    before = tree(root)
    status, out, err = fx.run(["/usr/bin/python3"] + command, env=env)
    checks.check(status == 1 and len(err.splitlines()) == 1 and err.startswith("error: ")
                 and fragment in err and out == "",
                 f"{name}: status {status}, stdout {out!r}, stderr {err!r}")
    checks.check(tree(root) == before, f"{name}: wrote {sorted(set(tree(root)) - set(before))}")


fx.run_case(dict(signals=rule_signals, stale=rule_stale, hostile=rule_hostile), rule, checks)
