#!/usr/bin/python3
"""The GIS tools' modules in layers: no module imports one that imports it back (at any
depth, imports inside functions included), the catalogue needs none of numpy, GDAL,
matplotlib or pandas, and the map tools draw with pandas unimportable."""

import ast
import os
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import gis_fixture as fx  # noqa: E402

tools = os.path.abspath(sys.argv[1])
checks = fx.Failures()

# Run in a child: pandas (or any module named in BLOCKED) cannot be imported there.
BLOCKER = """
import runpy, sys
BLOCKED = {blocked!r}
class Blocker:
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in BLOCKED:
            raise ImportError(f"{{name}} is blocked by the test")
sys.meta_path.insert(0, Blocker())
sys.path.insert(0, {tools!r})
sys.argv = {argv!r}
runpy.run_path(sys.argv[0], run_name="__main__")
"""


def imports_of(path, siblings):
    """The sibling modules a file imports, wherever the import statement stands."""
    found = set()
    for node in ast.walk(ast.parse(open(path).read(), path)):
        names = []
        if isinstance(node, ast.Import):
            names = [alias.name for alias in node.names]
        elif isinstance(node, ast.ImportFrom) and node.module:
            names = [node.module]
        found |= {name.split(".")[0] for name in names} & siblings
    return found


def check_no_cycle():
    modules = {name[:-3] for name in os.listdir(tools) if name.endswith(".py")}
    graph = {name: imports_of(os.path.join(tools, name + ".py"), modules) for name in modules}
    checks.check("catalogue" in graph and graph["maps"] >= {"catalogue"},
                 f"the maps do not take the outputs from the catalogue: {graph.get('maps')}")

    def cycle_from(start):
        path, seen = [start], set()

        def walk(name):
            for nxt in sorted(graph[name]):
                if nxt == start:
                    return path + [start]
                if nxt not in seen:
                    seen.add(nxt)
                    path.append(nxt)
                    found = walk(nxt)
                    if found:
                        return found
                    path.pop()
            return None
        return walk(start)
    for name in sorted(graph):
        cycle = cycle_from(name)
        if not checks.check(cycle is None, f"import cycle: {' -> '.join(cycle or [])}"):
            break


def check_catalogue_is_light():
    code = (f"import sys; sys.path.insert(0, {tools!r}); import catalogue; "
            "print(' '.join(sorted(m for m in ('numpy', 'osgeo', 'matplotlib', 'pandas') "
            "if m in sys.modules)))")
    status, out, err = fx.run(["/usr/bin/python3", "-c", code])
    checks.check(status == 0 and out.strip() == "",
                 f"importing the catalogue: status {status}, loaded {out.strip()!r}, {err!r}")


def check_without_pandas(work):
    import numpy as np
    import maps_fixture as mf
    gis = os.path.join(work, "gis")
    season = np.array([[0.0, 12.5, 30.0], [np.nan, 44.0, 61.5]])
    mf.write_output(gis, "brinmoor_deng", [season], 7.0, 46.0, 0.5,
                    metadata=dict(species="albopictus", area="tiny"),
                    classes=np.array([[2, 2, 2], [1, 2, 2]]))
    env = dict(os.environ, ARBO_WORLD_ATLAS=os.path.join(work, "no-atlas"))
    runs = [("maps.py", [os.path.join(tools, "maps.py"), gis, "--out", os.path.join(work, "png")],
             os.path.join(work, "png", "brinmoor_deng.png"))]
    if os.path.isfile("/usr/share/javascript/leaflet/leaflet.js"):
        runs.append(("webmap.py", [os.path.join(tools, "webmap.py"), gis, "--out",
                                   os.path.join(work, "web")],
                     os.path.join(work, "web", "index.html")))
    else:
        print("NOTE: Leaflet (libjs-leaflet) is missing: webmap.py not run without pandas")
    for name, argv, made in runs:
        code = BLOCKER.format(blocked=["pandas"], tools=tools, argv=argv)
        result = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True,
                                text=True, env=env)
        checks.check(result.returncode == 0 and os.path.isfile(made),
                     f"{name} without pandas: status {result.returncode}, {result.stderr!r}")
    # the exporter does need pandas, and says so in one line
    code = BLOCKER.format(blocked=["pandas"], tools=tools,
                          argv=[os.path.join(tools, "export_outputs.py"), "--help"])
    result = subprocess.run(["/usr/bin/python3", "-c", code], capture_output=True, text=True)
    checks.check(result.returncode == 1 and "python3-pandas" in result.stderr
                 and len(result.stderr.splitlines()) == 1,
                 f"export_outputs.py without pandas: status {result.returncode}, "
                 f"{result.stderr!r}")


def main():
    check_no_cycle()
    check_catalogue_is_light()
    fx.require("numpy", "osgeo", "matplotlib")
    with tempfile.TemporaryDirectory(prefix="gis_layers.") as work:
        check_without_pandas(work)
    checks.finish()


main()
